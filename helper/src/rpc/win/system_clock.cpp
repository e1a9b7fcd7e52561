#include "rpc/admission.h"
#include "trembit/win/file_time.h"

namespace trembit::helper::rpc {

std::uint64_t SystemFiletimeNow() {
  return win::SystemTimeTicksNow();
}

}  // namespace trembit::helper::rpc
