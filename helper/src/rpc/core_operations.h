#pragma once
// The blocking operations of the helper's core subsystem, as the request
// handlers of "core.start", "core.stop" and "process.set_priority" see them.
// Each returns an outcome text: empty on success, otherwise the message meant
// for the client. The real implementation lives in ops/; tests give fakes.
#include <string>

#include "rpc/records.h"

namespace trembit::helper::rpc {

class CoreOperations {
 public:
  virtual ~CoreOperations() = default;
  // Path policy, image verification, launch and supervision. Blocking.
  virtual std::string start_core(const StartParams& params) = 0;
  // Terminates the recorded core, if any, and waits for it. Blocking.
  virtual std::string stop_core() = 0;
  // Raises or resets the priority class of every process of that name. Blocking.
  virtual std::string set_priority(const PriorityParams& params) = 0;
};

}  // namespace trembit::helper::rpc
