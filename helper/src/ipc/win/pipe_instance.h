#pragma once
// Creation of the helper pipe's server instances. CreateNamedPipeW sits behind
// a replaceable function because the first-instance refusal it performs on
// Windows cannot be observed under Wine; tests drive the listener through it.
#include <windows.h>

#include <functional>
#include <string>

namespace trembit::helper::ipc {

// Read and write access to the pipe as the file generic rights map them
// (0x12019f), and the same without FILE_CREATE_PIPE_INSTANCE (0x4) for
// clients: with it, any local user could create instances of the helper's
// name and sit between clients and the service. Only LocalSystem, the
// service's own account, may create instances.
inline constexpr DWORD kServiceAccountPipeAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
inline constexpr DWORD kClientPipeAccess = kServiceAccountPipeAccess & ~FILE_CREATE_PIPE_INSTANCE;
static_assert(kServiceAccountPipeAccess == 0x12019f && kClientPipeAccess == 0x12019b);

// Owned by LocalSystem, named rather than left to the token's default owner,
// so clients can tell the service's pipe by its owner: on Windows only a
// LocalSystem process can give an object that owner. Protected DACL:
// LocalSystem, Administrators, Authenticated Users and Interactive users may
// read and write; nobody else has any access.
inline constexpr wchar_t kPipeSecurity[] =
    L"O:SYD:P(A;;0x12019f;;;SY)(A;;0x12019b;;;BA)(A;;0x12019b;;;AU)(A;;0x12019b;;;IU)";

inline constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
inline constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
inline constexpr DWORD kPipeBufferSize = 65536;

// Returns the new instance, or INVALID_HANDLE_VALUE with the thread's last
// error set, exactly like CreateNamedPipeW.
using CreatePipeInstance =
    std::function<HANDLE(const std::wstring& name, DWORD open_mode, DWORD pipe_mode, SECURITY_ATTRIBUTES* security)>;

// CreateNamedPipeW with unlimited instances, 64 KiB buffers each way and the
// default time-out.
HANDLE CreateNamedPipeInstance(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                               SECURITY_ATTRIBUTES* security);

}  // namespace trembit::helper::ipc
