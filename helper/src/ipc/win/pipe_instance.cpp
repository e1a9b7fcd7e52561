#include "ipc/win/pipe_instance.h"

namespace trembit::helper::ipc {

HANDLE CreateNamedPipeInstance(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                               SECURITY_ATTRIBUTES* security) {
  return ::CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, kPipeBufferSize,
                            kPipeBufferSize, 0, security);
}

}  // namespace trembit::helper::ipc
