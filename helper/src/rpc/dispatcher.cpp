#include "rpc/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <exception>
#include <utility>

#include "base/frame_limit.h"
#include "rpc/json_codec.h"
#include "rpc/replies.h"

namespace trembit::helper::rpc {
namespace {

// A blocking operation as a coroutine of its own, to be spawned onto the
// blocking executor; the parameters live in the coroutine's frame.
template <typename Params>
asio::awaitable<Expected<void>> CallOperation(CoreOperations& operations,
                                              Expected<void> (CoreOperations::*operation)(const Params&),
                                              Params params) {
  // The member pointer names a virtual function of the interface, so this call still reaches the
  // override of the concrete operations object.
  co_return (operations.*operation)(params);
}

// Rethrows the stored exception to recover its type. Anything not derived from std::exception has
// no text to add, so only the name of the work is reported.
std::string AbnormalEnd(std::string_view work, const std::exception_ptr& problem) {
  try {
    std::rethrow_exception(problem);
  } catch (const std::exception& error) {
    return std::string(work) + " ended abnormally: " + error.what();
  } catch (...) {
    return std::string(work) + " ended abnormally";
  }
}

}  // namespace

Dispatcher::Dispatcher(std::string expected_core_digest, CoreOperations& operations,
                       asio::any_io_executor blocking_executor)
    : Dispatcher(std::move(expected_core_digest), operations, std::move(blocking_executor), AdmissionSources::System(),
                 GetActivityLog()) {}

// The operations and the log are kept as references and must outlive the dispatcher; the digest,
// executor and admission sources are owned by it.
Dispatcher::Dispatcher(std::string expected_core_digest, CoreOperations& operations,
                       asio::any_io_executor blocking_executor, AdmissionSources admission, ActivityLog& log)
    : expected_core_digest_(std::move(expected_core_digest)),
      operations_(operations),
      blocking_executor_(std::move(blocking_executor)),
      admission_(std::move(admission)),
      log_(log) {}

// The caller's thread is free while the operation runs; an exception of the
// operation is rethrown here and worded as "<work> ended abnormally".
template <typename Params>
asio::awaitable<HelperResponse> Dispatcher::RunBlocking(const HelperRequest& request, Expected<Params> params,
                                                        Operation<Params> operation, std::string_view failure_code,
                                                        std::string_view work) {
  // The decoding error text becomes the message for the client, and the operation is never
  // started.
  if (!params) co_return FailureReply(request.id, "INVALID_BODY", std::move(params).error());
  std::exception_ptr problem;
  try {
    // The spawned coroutine gets its own parameters by move, so it does not depend on this frame
    // for them. With use_awaitable, an exception inside it surfaces at the co_await below.
    auto call = asio::co_spawn(blocking_executor_, CallOperation(operations_, operation, std::move(params).value()),
                               asio::use_awaitable);
    Expected<void> outcome = co_await std::move(call);
    co_return ReplyFromOutcome(request.id, std::move(outcome), std::string(failure_code));
  } catch (...) {
    problem = std::current_exception();
  }
  co_return FailureReply(request.id, std::string(failure_code), AbnormalEnd(work, problem));
}

Expected<void, HelperResponse> Dispatcher::Admit(const HelperRequest& request, std::uint64_t arrived_filetime) {
  return rpc::Admit(request, arrived_filetime, admission_, log_);
}

asio::awaitable<HelperResponse> Dispatcher::Handle(HelperRequest request, std::uint64_t arrived_filetime) {
  if (auto admitted = Admit(request, arrived_filetime); !admitted) co_return std::move(admitted).error();
  co_return co_await Serve(std::move(request));
}

asio::awaitable<HelperResponse> Dispatcher::Serve(HelperRequest request) {
  using Handler = asio::awaitable<HelperResponse> (Dispatcher::*)(const HelperRequest&);
  static constexpr std::array<std::pair<std::string_view, Handler>, 6> kMethods{{
      {"core.start", &Dispatcher::StartCore},
      {"core.stop", &Dispatcher::StopCore},
      {"process.set_priority", &Dispatcher::SetPriority},
      {"helper.ping", &Dispatcher::Ping},
      {"helper.logs", &Dispatcher::Logs},
      {kStopServiceMethod, &Dispatcher::StopService},
  }};

  for (const auto& [name, handler] : kMethods) {
    if (request.method == name) co_return co_await (this->*handler)(request);
  }
  co_return FailureReply(request.id, "UNKNOWN_METHOD", "Unknown method: " + request.method);
}

asio::awaitable<HelperResponse> Dispatcher::StartCore(const HelperRequest& request) {
  // Logged before the body is decoded, so a start request with an invalid body leaves this line
  // too.
  log_.Append("Received core.start request [" + request.id + "]");
  co_return co_await RunBlocking(request, DecodeStartParams(request.body), &CoreOperations::StartCore,
                                 "CORE_START_FAILED", "Core start");
}

asio::awaitable<HelperResponse> Dispatcher::StopCore(const HelperRequest& request) {
  Expected<void> outcome;
  // A thrown exception is folded into the same outcome as an ordinary failure, so both are
  // answered under CORE_STOP_FAILED.
  try {
    outcome = operations_.StopCore();
  } catch (...) {
    outcome = Unexpected(AbnormalEnd("Core stop", std::current_exception()));
  }
  co_return ReplyFromOutcome(request.id, std::move(outcome), "CORE_STOP_FAILED");
}

asio::awaitable<HelperResponse> Dispatcher::SetPriority(const HelperRequest& request) {
  co_return co_await RunBlocking(request, DecodePriorityParams(request.body), &CoreOperations::SetPriority,
                                 "PROCESS_PRIORITY_FAILED", "Priority change");
}

asio::awaitable<HelperResponse> Dispatcher::Ping(const HelperRequest& request) {
  co_return SuccessReply(request.id, expected_core_digest_);
}

asio::awaitable<HelperResponse> Dispatcher::Logs(const HelperRequest& request) {
  // Up to 100 lines of up to 4 KiB each, with a client's id of any length
  // beside them, can outgrow a frame: the oldest lines are left out then, so
  // the reply is always written.
  co_return SuccessReply(request.id, NewestLinesWithin(request.id, log_.Copy(), kFrameLimit));
}

asio::awaitable<HelperResponse> Dispatcher::StopService(const HelperRequest& request) {
  // Nothing is stopped here: AnswerPayload plans the stop when this reply comes back ok.
  log_.Append("Received helper.stop_service request [" + request.id + "]");
  co_return SuccessReply(request.id, JsonNull{});
}

}  // namespace trembit::helper::rpc
