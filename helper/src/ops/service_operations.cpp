#include "ops/service_operations.h"

#include "ops/core_slot.h"
#include "ops/core_start.h"
#include "ops/process_priority.h"

namespace trembit::helper::ops {
namespace {

class ServiceOperations final : public rpc::CoreOperations {
 public:
  Expected<void> start_core(const rpc::StartParams& params) override {
    return ops::start_core(params.path, params.arg, params.home_dir);
  }
  Expected<void> stop_core() override { return ops::stop_core(); }
  Expected<void> set_priority(const rpc::PriorityParams& params) override {
    return ops::set_priority(params.process_name, params.enable);
  }
};

}  // namespace

std::unique_ptr<rpc::CoreOperations> make_core_operations() {
  return std::make_unique<ServiceOperations>();
}

}  // namespace trembit::helper::ops
