#pragma once
// The blocking operations of the helper's core subsystem, as the request
// handlers of "core.start", "core.stop" and "process.set_priority" see them.
// Each succeeds or fails with the message meant for the client. The real
// implementation lives in ops/; tests give fakes.
#include "rpc/records.h"
#include "trembit/expected.h"

namespace trembit::helper::rpc {

class CoreOperations {
 public:
  virtual ~CoreOperations() = default;
  // Path policy, image verification, launch and supervision. Blocking.
  virtual Expected<void> StartCore(const StartParams& params) = 0;
  // Terminates the recorded core, if any, and waits for it. Blocking.
  virtual Expected<void> StopCore() = 0;
  // Raises or resets the priority class of every process of that name. Blocking.
  virtual Expected<void> SetPriority(const PriorityParams& params) = 0;
};

}  // namespace trembit::helper::rpc
