#include "pipe_client.h"

#include <windows.h>

#include <algorithm>

#include "ipc/frame.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace trembit::helperctl {
namespace {

using Clock = std::chrono::steady_clock;

TransportError OsFailure(const std::string& what, DWORD code) {
  return {what + ": " + OsError(code)};
}

// Busy: every instance is taken. Not found: no helper (yet); both are
// retried until the wait is used up, so a client may start with the service.
std::variant<win::UniqueFile, TransportError> OpenPipe(const std::wstring& name, std::chrono::milliseconds busy_wait) {
  const auto deadline = Clock::now() + busy_wait;
  for (;;) {
    // Identification level: the server may learn who the client is, never
    // act as the client.
    win::UniqueFile pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) return pipe;
    const DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) {
      return OsFailure("cannot open the helper pipe", error);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (error == ERROR_PIPE_BUSY) return TransportError{"the helper pipe stayed busy; gave up waiting"};
      return OsFailure("cannot open the helper pipe", error);
    }
    // WaitNamedPipeW returns early when an instance frees up; it fails at
    // once when there is no instance, which gets a short pause instead.
    if (error != ERROR_PIPE_BUSY ||
        !::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::max<long long>(1, left.count())))) {
      ::Sleep(static_cast<DWORD>(std::min<long long>(20, left.count())));
    }
  }
}

bool IsClosedByPeer(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
         error == ERROR_HANDLE_EOF;
}

// Reads exactly `size` bytes; the error distinguishes a peer that closed.
std::variant<std::string, TransportError> ReadExactly(HANDLE pipe, std::size_t size, const char* what) {
  std::string data(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 20));
    if (!::ReadFile(pipe, data.data() + done, chunk, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (IsClosedByPeer(error)) {
        return TransportError{std::string("the helper closed the connection before ") + what};
      }
      return OsFailure(std::string("reading ") + what + " failed", error);
    }
    if (got == 0) return TransportError{std::string("the helper closed the connection before ") + what};
    done += got;
  }
  return data;
}

}  // namespace

std::variant<std::string, TransportError> Exchange(const std::wstring& pipe_name, std::string_view bytes,
                                                   std::chrono::milliseconds busy_wait, PipeServerCheck& server,
                                                   bool read_reply) {
  auto opened = OpenPipe(pipe_name, busy_wait);
  if (auto* error = std::get_if<TransportError>(&opened)) return *error;
  const HANDLE pipe = std::get<win::UniqueFile>(opened).get();
  if (auto refused = server.Check(pipe)) return TransportError{*refused};

  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(pipe, bytes.data(), chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      if (IsClosedByPeer(error))
        return TransportError{"the helper closed the connection while the request was written"};
      return OsFailure("writing the request failed", error);
    }
    bytes.remove_prefix(written);
  }

  if (!read_reply) return std::string();
  auto prefix = ReadExactly(pipe, 4, "a reply");
  if (auto* error = std::get_if<TransportError>(&prefix)) return *error;
  helper::ipc::LengthPrefix length_bytes{};
  std::copy_n(std::get<std::string>(prefix).begin(), 4, length_bytes.begin());
  const std::uint32_t length = helper::ipc::DecodeLength(length_bytes);
  if (auto within_limit = helper::ipc::CheckFrameLength(length); !within_limit) {
    return TransportError{"reply " + within_limit.error()};
  }
  return ReadExactly(pipe, length, "the end of the reply");
}

}  // namespace trembit::helperctl
