#pragma once
// What every client of the helper pipe asks for when it opens it: reading,
// and writing data. GENERIC_WRITE would also ask for FILE_APPEND_DATA, which
// for a pipe is FILE_CREATE_PIPE_INSTANCE, the one right the pipe's DACL keeps
// from clients (helper/src/ipc/win/pipe_instance.h), so Windows would refuse
// such an open to every client but LocalSystem. GENERIC_READ brings
// SYNCHRONIZE (waits on the handle) and READ_CONTROL (the server check reads
// the pipe's owner). As the file rights map it: 0x12008b.
#include <windows.h>

namespace trembit::helperctl {

inline constexpr DWORD kPipeClientAccess = GENERIC_READ | FILE_WRITE_DATA;

}  // namespace trembit::helperctl
