#pragma once
// The request handler: admits one decoded request, selects its method and
// makes the one reply the connection writes back.
//
//   "core.start"           StartParams on the blocking executor   CORE_START_FAILED
//   "core.stop"            on the calling task                    CORE_STOP_FAILED
//   "process.set_priority" PriorityParams on the blocking executor PROCESS_PRIORITY_FAILED
//   "helper.ping"          the expected core digest as data
//   "helper.logs"          the activity log's lines as data
//   "helper.stop_service"  logged; the connection raises the stop after the reply
//   anything else          UNKNOWN_METHOD
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "base/activity_log.h"
#include "rpc/admission.h"
#include "rpc/core_operations.h"
#include "rpc/records.h"
#include "trembit/expected.h"

namespace trembit::helper::rpc {

inline constexpr std::string_view kStopServiceMethod = "helper.stop_service";

class Dispatcher {
 public:
  // Admits with the process-wide key slot and logs to the process-wide
  // activity log.
  Dispatcher(std::string expected_core_digest, CoreOperations& operations, asio::any_io_executor blocking_executor);
  // The same with the key and the log given (tests).
  Dispatcher(std::string expected_core_digest, CoreOperations& operations, asio::any_io_executor blocking_executor,
             AdmissionSources admission, ActivityLog& log);

  // Admission (admission.h), with the timestamp's window measured from
  // `arrived_filetime`: succeeds, or fails with the refusal's reply.
  Expected<void, HelperResponse> Admit(const HelperRequest& request, std::uint64_t arrived_filetime);
  // The method of an admitted request, and its reply.
  asio::awaitable<HelperResponse> Serve(HelperRequest request);
  // Both, one after the other.
  asio::awaitable<HelperResponse> Handle(HelperRequest request, std::uint64_t arrived_filetime);

 private:
  template <typename Params>
  using Operation = Expected<void> (CoreOperations::*)(const Params&);

  // A body-carrying operation: INVALID_BODY when the body did not decode,
  // otherwise the operation run on the blocking executor, its outcome (or
  // exception) replied under `failure_code`.
  template <typename Params>
  asio::awaitable<HelperResponse> RunBlocking(const HelperRequest& request, Expected<Params> params,
                                              Operation<Params> operation, std::string_view failure_code,
                                              std::string_view work);

  asio::awaitable<HelperResponse> StartCore(const HelperRequest& request);
  asio::awaitable<HelperResponse> StopCore(const HelperRequest& request);
  asio::awaitable<HelperResponse> SetPriority(const HelperRequest& request);
  asio::awaitable<HelperResponse> Ping(const HelperRequest& request);
  asio::awaitable<HelperResponse> Logs(const HelperRequest& request);
  asio::awaitable<HelperResponse> StopService(const HelperRequest& request);

  std::string expected_core_digest_;
  CoreOperations& operations_;
  asio::any_io_executor blocking_executor_;
  AdmissionSources admission_;
  ActivityLog& log_;
};

}  // namespace trembit::helper::rpc
