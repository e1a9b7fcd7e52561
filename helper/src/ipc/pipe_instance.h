#pragma once
// Creation of the helper pipe's server instances. CreateNamedPipeW sits behind
// a replaceable function because the first-instance refusal it performs on
// Windows cannot be observed under Wine; tests drive the listener through it.
#include <windows.h>

#include <functional>
#include <string>

namespace trembit::helper::ipc {

// Protected DACL: generic read and write for LocalSystem, Administrators,
// Authenticated Users and Interactive users, nothing for anybody else.
inline constexpr wchar_t kPipeSecurity[] = L"D:P(A;;GRGW;;;SY)(A;;GRGW;;;BA)(A;;GRGW;;;AU)(A;;GRGW;;;IU)";

inline constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
inline constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
inline constexpr DWORD kPipeBufferSize = 65536;

// Returns the new instance, or INVALID_HANDLE_VALUE with the thread's last
// error set, exactly like CreateNamedPipeW.
using CreatePipeInstance = std::function<HANDLE(const std::wstring& name, DWORD open_mode,
                                                DWORD pipe_mode, SECURITY_ATTRIBUTES* security)>;

// CreateNamedPipeW with unlimited instances, 64 KiB buffers each way and the
// default time-out.
HANDLE create_named_pipe(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                         SECURITY_ATTRIBUTES* security);

}  // namespace trembit::helper::ipc
