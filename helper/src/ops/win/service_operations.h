#pragma once
// The helper's real core operations, as the request handlers use them.
#include <memory>

#include "rpc/core_operations.h"

namespace trembit::helper::ops {

std::unique_ptr<rpc::CoreOperations> MakeCoreOperations();

}  // namespace trembit::helper::ops
