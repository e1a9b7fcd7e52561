#pragma once
// A plain synchronous client for the listener tests: connects to a pipe,
// writes bytes, reads what comes back until the server closes.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "trembit/win/owners.h"

namespace trembit::helper::testing {

inline win::UniqueFile ConnectClient(const std::wstring& name) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    win::UniqueFile pipe(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) return pipe;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

inline bool WriteBytes(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  return bytes.empty() || (::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                           written == bytes.size());
}

// Everything the server sends until it closes its end.
inline std::string ReadUntilClosed(HANDLE pipe) {
  std::string all;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
  return all;
}

inline std::string Frame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string bytes{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 24)};
  return bytes + payload;
}

}  // namespace trembit::helper::testing
