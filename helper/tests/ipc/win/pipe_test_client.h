#pragma once
// A plain synchronous client for the listener tests: connects to a pipe,
// writes bytes, reads what comes back until the server closes.
#include <windows.h>

#include <cstdint>
#include <string>

#include "ipc/frame.h"
#include "trembit/testing/wait.h"
#include "trembit/win/owners.h"
#include "win/pipe_access.h"

namespace trembit::helper::testing {

// A client of the pipe `name` once a server instance is there to take it.
inline win::UniqueFile ConnectClient(const std::wstring& name) {
  win::UniqueFile pipe;
  trembit::testing::Eventually(
      [&] {
        pipe.reset(::CreateFileW(name.c_str(), helperctl::kPipeClientAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return pipe.Valid();
      },
      trembit::testing::wait::kReady);
  return pipe;
}

inline bool WriteBytes(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  return bytes.empty() || (::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                           written == bytes.size());
}

// Whether the server still holds its end: PeekNamedPipe fails once it has
// closed (ERROR_BROKEN_PIPE) or disconnected (ERROR_PIPE_NOT_CONNECTED) it.
inline bool StillConnected(HANDLE pipe) {
  DWORD available = 0;
  return ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
}

// Everything the server sends until it closes its end.
inline std::string ReadUntilClosed(HANDLE pipe) {
  std::string all;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
  return all;
}

// One frame as a client writes it: the length prefix, then the payload.
inline std::string Frame(const std::string& payload) {
  const ipc::LengthPrefix prefix = ipc::EncodeLength(static_cast<std::uint32_t>(payload.size()));
  return std::string(prefix.begin(), prefix.end()) + payload;
}

}  // namespace trembit::helper::testing
