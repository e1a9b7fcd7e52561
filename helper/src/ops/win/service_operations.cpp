#include "ops/win/service_operations.h"

#include "ops/process_priority.h"

namespace trembit::helper::ops {

Expected<void> ServiceOperations::StartCore(const rpc::StartParams& params) {
  return core_.StartCore(params.path, params.arg, params.home_dir);
}

Expected<void> ServiceOperations::StopCore() {
  core_.StopCore();
  return {};
}

Expected<void> ServiceOperations::SetPriority(const rpc::PriorityParams& params) {
  return ops::SetPriority(params.process_name, params.enable);
}

}  // namespace trembit::helper::ops
