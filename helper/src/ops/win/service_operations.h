#pragma once
// The helper's real core operations, as the request handlers use them: the
// core start and stop of the service's CoreSupervisor, and the priority
// change.
#include "ops/win/core_supervisor.h"
#include "rpc/core_operations.h"

namespace trembit::helper::ops {

class ServiceOperations final : public rpc::CoreOperations {
 public:
  explicit ServiceOperations(CoreSupervisor& core) : core_(core) {}

  Expected<void> StartCore(const rpc::StartParams& params) override;
  Expected<void> StopCore() override;
  Expected<void> SetPriority(const rpc::PriorityParams& params) override;

 private:
  CoreSupervisor& core_;
};

}  // namespace trembit::helper::ops
