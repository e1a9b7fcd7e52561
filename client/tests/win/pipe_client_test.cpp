// What helperctl's end of the pipe may do, as the system granted it.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>

#include "trembit/win/owners.h"
#include "win/pipe_access.h"
#include "win/pipe_client.h"

namespace trembit::helperctl {
namespace {

// The rights the system granted on `handle`.
ACCESS_MASK GrantedAccess(HANDLE handle) {
  PUBLIC_OBJECT_BASIC_INFORMATION info{};
  ULONG length = 0;
  if (::NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &length) != 0) return 0;
  return info.GrantedAccess;
}

// The pipe's DACL keeps FILE_CREATE_PIPE_INSTANCE (FILE_APPEND_DATA) from
// clients, so a client that asked for it would be refused on Windows. Wine
// enforces no pipe DACL, so the rights the open asked for are read back.
TEST(PipeClient, OpensThePipeToReadAndWriteDataWithoutTheRightToCreateInstances) {
  const std::wstring name = L"\\\\.\\pipe\\trembit-client-access-" + std::to_wstring(::GetCurrentProcessId());
  win::UniqueFile server(
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(server);

  auto client = OpenHelperPipe(name, std::chrono::seconds(5));
  ASSERT_TRUE(client) << client.error().message;
  const ACCESS_MASK granted = GrantedAccess(client->get());
  EXPECT_EQ(granted, static_cast<ACCESS_MASK>(FILE_GENERIC_READ | FILE_WRITE_DATA)) << std::hex << granted;
  EXPECT_EQ(granted & FILE_CREATE_PIPE_INSTANCE, 0u);
}

}  // namespace
}  // namespace trembit::helperctl
