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
asio::awaitable<Expected<void>> call_operation(CoreOperations& operations,
                                               Expected<void> (CoreOperations::*operation)(const Params&),
                                               Params params) {
  co_return (operations.*operation)(params);
}

std::string abnormal_end(std::string_view work, const std::exception_ptr& problem) {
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
    : Dispatcher(std::move(expected_core_digest), operations, std::move(blocking_executor),
                 AdmissionSources::system(), activity_log()) {}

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
asio::awaitable<HelperResponse> Dispatcher::run_blocking(const HelperRequest& request, Expected<Params> params,
                                                         Operation<Params> operation, std::string_view failure_code,
                                                         std::string_view work) {
  if (!params) co_return failure_reply(request.id, "INVALID_BODY", std::move(params).error());
  std::exception_ptr problem;
  try {
    auto call = asio::co_spawn(blocking_executor_,
                               call_operation(operations_, operation, std::move(params).value()),
                               asio::use_awaitable);
    Expected<void> outcome = co_await std::move(call);
    co_return reply_from_outcome(request.id, std::move(outcome), std::string(failure_code));
  } catch (...) {
    problem = std::current_exception();
  }
  co_return failure_reply(request.id, std::string(failure_code), abnormal_end(work, problem));
}

asio::awaitable<HelperResponse> Dispatcher::handle(HelperRequest request) {
  using Handler = asio::awaitable<HelperResponse> (Dispatcher::*)(const HelperRequest&);
  static constexpr std::array<std::pair<std::string_view, Handler>, 6> kMethods{{
      {"core.start", &Dispatcher::start_core},
      {"core.stop", &Dispatcher::stop_core},
      {"process.set_priority", &Dispatcher::set_priority},
      {"helper.ping", &Dispatcher::ping},
      {"helper.logs", &Dispatcher::logs},
      {kStopServiceMethod, &Dispatcher::stop_service},
  }};

  if (auto admitted = admit(request, admission_, log_); !admitted) co_return std::move(admitted).error();
  for (const auto& [name, handler] : kMethods) {
    if (request.method == name) co_return co_await (this->*handler)(request);
  }
  co_return failure_reply(request.id, "UNKNOWN_METHOD", "Unknown method: " + request.method);
}

asio::awaitable<HelperResponse> Dispatcher::start_core(const HelperRequest& request) {
  log_.append("Received core.start request [" + request.id + "]");
  co_return co_await run_blocking(request, decode_start_params(request.body), &CoreOperations::start_core,
                                  "CORE_START_FAILED", "Core start");
}

asio::awaitable<HelperResponse> Dispatcher::stop_core(const HelperRequest& request) {
  Expected<void> outcome;
  try {
    outcome = operations_.stop_core();
  } catch (...) {
    outcome = Unexpected(abnormal_end("Core stop", std::current_exception()));
  }
  co_return reply_from_outcome(request.id, std::move(outcome), "CORE_STOP_FAILED");
}

asio::awaitable<HelperResponse> Dispatcher::set_priority(const HelperRequest& request) {
  co_return co_await run_blocking(request, decode_priority_params(request.body), &CoreOperations::set_priority,
                                  "PROCESS_PRIORITY_FAILED", "Priority change");
}

asio::awaitable<HelperResponse> Dispatcher::ping(const HelperRequest& request) {
  co_return success_reply(request.id, expected_core_digest_);
}

asio::awaitable<HelperResponse> Dispatcher::logs(const HelperRequest& request) {
  // Up to 100 lines of up to 4 KiB each, with a client's id of any length
  // beside them, can outgrow a frame: the oldest lines are left out then, so
  // the reply is always written.
  co_return success_reply(request.id, newest_lines_within(request.id, log_.copy(), kFrameLimit));
}

asio::awaitable<HelperResponse> Dispatcher::stop_service(const HelperRequest& request) {
  log_.append("Received helper.stop_service request [" + request.id + "]");
  co_return success_reply(request.id, JsonNull{});
}

}  // namespace trembit::helper::rpc
