#include "logic/loopback_error.h"

namespace trembit::loopback {

bool IsWriteAccessDenied(const LoopbackError& error) {
  return error.step == FailedStep::kWrite && error.code == kErrorAccessDenied;
}

}  // namespace trembit::loopback
