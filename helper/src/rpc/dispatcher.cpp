#include "rpc/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <exception>
#include <utility>

#include "rpc/json_codec.h"
#include "rpc/replies.h"

namespace trembit::helper::rpc {
namespace {

// The blocking operations as coroutines of their own, to be spawned onto the
// blocking executor; the parameters live in the coroutine's frame.
asio::awaitable<std::string> start_core_on(CoreOperations& operations, StartParams params) {
  co_return operations.start_core(params);
}

asio::awaitable<std::string> set_priority_on(CoreOperations& operations, PriorityParams params) {
  co_return operations.set_priority(params);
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

  if (auto refusal = admit(request, admission_, log_)) co_return std::move(*refusal);
  for (const auto& [name, handler] : kMethods) {
    if (request.method == name) co_return co_await (this->*handler)(request);
  }
  co_return failure_reply(request.id, "UNKNOWN_METHOD", "Unknown method: " + request.method);
}

asio::awaitable<HelperResponse> Dispatcher::start_core(const HelperRequest& request) {
  log_.append("Received core.start request [" + request.id + "]");
  auto params = decode_start_params(request.body);
  if (auto* problem = std::get_if<std::string>(&params)) {
    co_return failure_reply(request.id, "INVALID_BODY", std::move(*problem));
  }
  std::exception_ptr problem;
  try {
    // The caller's thread is free while the work runs; an exception of the
    // work is rethrown here.
    auto work = asio::co_spawn(blocking_executor_, start_core_on(operations_, std::get<StartParams>(std::move(params))),
                               asio::use_awaitable);
    std::string outcome = co_await std::move(work);
    co_return reply_from_outcome(request.id, std::move(outcome), "CORE_START_FAILED");
  } catch (...) {
    problem = std::current_exception();
  }
  co_return failure_reply(request.id, "CORE_START_FAILED", abnormal_end("Core start", problem));
}

asio::awaitable<HelperResponse> Dispatcher::stop_core(const HelperRequest& request) {
  std::string outcome;
  try {
    outcome = operations_.stop_core();
  } catch (...) {
    outcome = abnormal_end("Core stop", std::current_exception());
  }
  co_return reply_from_outcome(request.id, std::move(outcome), "CORE_STOP_FAILED");
}

asio::awaitable<HelperResponse> Dispatcher::set_priority(const HelperRequest& request) {
  auto params = decode_priority_params(request.body);
  if (auto* problem = std::get_if<std::string>(&params)) {
    co_return failure_reply(request.id, "INVALID_BODY", std::move(*problem));
  }
  std::exception_ptr problem;
  try {
    auto work = asio::co_spawn(blocking_executor_,
                               set_priority_on(operations_, std::get<PriorityParams>(std::move(params))),
                               asio::use_awaitable);
    std::string outcome = co_await std::move(work);
    co_return reply_from_outcome(request.id, std::move(outcome), "PROCESS_PRIORITY_FAILED");
  } catch (...) {
    problem = std::current_exception();
  }
  co_return failure_reply(request.id, "PROCESS_PRIORITY_FAILED", abnormal_end("Priority change", problem));
}

asio::awaitable<HelperResponse> Dispatcher::ping(const HelperRequest& request) {
  co_return success_reply(request.id, expected_core_digest_);
}

asio::awaitable<HelperResponse> Dispatcher::logs(const HelperRequest& request) {
  co_return success_reply(request.id, log_.copy());
}

asio::awaitable<HelperResponse> Dispatcher::stop_service(const HelperRequest& request) {
  log_.append("Received helper.stop_service request [" + request.id + "]");
  co_return success_reply(request.id, JsonNull{});
}

}  // namespace trembit::helper::rpc
