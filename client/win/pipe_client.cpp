#include "win/pipe_client.h"

#include <windows.h>

#include <algorithm>

#include "ipc/frame.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "win/pipe_access.h"

namespace trembit::helperctl {
namespace {

using Clock = std::chrono::steady_clock;

Unexpected<TransportError> Failed(std::string message) {
  return Unexpected(TransportError(std::move(message)));
}

}  // namespace

// Busy: every instance is taken. Not found: no helper (yet); both are
// retried until the wait is used up, so a client may start with the service.
Expected<win::UniqueFile, TransportError> OpenHelperPipe(const std::wstring& name,
                                                         std::chrono::milliseconds busy_wait) {
  const auto deadline = Clock::now() + busy_wait;
  for (;;) {
    // Identification level: the server may learn who the client is, never
    // act as the client. Overlapped, so every transfer can be given up at
    // the reply deadline.
    win::UniqueFile pipe(::CreateFileW(name.c_str(), kPipeClientAccess, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                       nullptr));
    if (pipe) return pipe;
    const DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) {
      return UnexpectedOsError("cannot open the helper pipe", error);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (error == ERROR_PIPE_BUSY) return Failed("the helper pipe stayed busy; gave up waiting");
      return UnexpectedOsError("cannot open the helper pipe", error);
    }
    // WaitNamedPipeW returns early when an instance frees up; it fails at
    // once when there is no instance, which gets a short pause instead.
    if (error != ERROR_PIPE_BUSY ||
        !::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::max<long long>(1, left.count())))) {
      ::Sleep(static_cast<DWORD>(std::min<long long>(20, left.count())));
    }
  }
}

namespace {

bool IsClosedByPeer(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
         error == ERROR_HANDLE_EOF;
}

// Overlapped reads and writes on one pipe, each bounded by one deadline.
class TimedPipe {
 public:
  // Why a read or write did not complete.
  struct TransferError {
    DWORD error = ERROR_SUCCESS;  // the system's code, when not timed out
    bool timed_out = false;
  };

  TimedPipe(HANDLE pipe, Clock::time_point deadline)
      : pipe_(pipe),
        deadline_(deadline),
        done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        done_error_(done_ ? ERROR_SUCCESS : ::GetLastError()) {}

  Expected<DWORD, TransferError> Write(const char* data, DWORD size) {
    return Transfer(true, const_cast<char*>(data), size);
  }
  Expected<DWORD, TransferError> Read(char* data, DWORD size) { return Transfer(false, data, size); }

 private:
  Expected<DWORD, TransferError> Transfer(bool write, char* data, DWORD size) {
    if (!done_) return Unexpected(TransferError{done_error_});
    OVERLAPPED overlapped{};
    overlapped.hEvent = done_.get();
    const BOOL started = write ? ::WriteFile(pipe_, data, size, nullptr, &overlapped)
                               : ::ReadFile(pipe_, data, size, nullptr, &overlapped);
    if (!started) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return Unexpected(TransferError{error});
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    const bool timed_out =
        ::WaitForSingleObject(done_.get(), static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1))) ==
        WAIT_TIMEOUT;
    if (timed_out) ::CancelIoEx(pipe_, &overlapped);
    // Waits for the cancellation too: the OVERLAPPED lives on this frame.
    DWORD transferred = 0;
    if (!::GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE)) {
      const DWORD error = ::GetLastError();
      return Unexpected(TransferError{error, timed_out && error == ERROR_OPERATION_ABORTED});
    }
    return transferred;
  }

  HANDLE pipe_;
  Clock::time_point deadline_;
  win::UniqueHandle done_;
  DWORD done_error_;  // why done_ could not be made
};

// Reads exactly `size` bytes; the error distinguishes a peer that closed and
// the deadline.
Expected<std::string, TransportError> ReadExactly(TimedPipe& pipe, std::size_t size, const char* what,
                                                  std::chrono::seconds limit) {
  std::string data(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 20));
    auto got = pipe.Read(data.data() + done, chunk);
    if (!got) {
      if (got.error().timed_out) return Failed(NoReplyText(limit));
      if (IsClosedByPeer(got.error().error)) {
        return Failed(std::string("the helper closed the connection before ") + what);
      }
      return UnexpectedOsError(std::string("reading ") + what + " failed", got.error().error);
    }
    if (*got == 0) return Failed(std::string("the helper closed the connection before ") + what);
    done += *got;
  }
  return data;
}

}  // namespace

std::string NoReplyText(std::chrono::seconds limit) {
  return "no reply within " + std::to_string(limit.count()) + " s";
}

Expected<std::string, TransportError> Exchange(const std::wstring& pipe_name, std::string_view bytes,
                                               std::chrono::milliseconds busy_wait, PipeServerCheck& server,
                                               bool read_reply, std::chrono::seconds reply_timeout) {
  auto opened = OpenHelperPipe(pipe_name, busy_wait);
  if (!opened) return Unexpected(std::move(opened).error());
  if (auto checked = server.Check(opened->get()); !checked) return Unexpected(std::move(checked).error());

  TimedPipe pipe(opened->get(), Clock::now() + reply_timeout);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    auto written = pipe.Write(bytes.data(), chunk);
    if (!written) {
      if (written.error().timed_out) return Failed(NoReplyText(reply_timeout));
      if (IsClosedByPeer(written.error().error)) {
        return Failed("the helper closed the connection while the request was written");
      }
      return UnexpectedOsError("writing the request failed", written.error().error);
    }
    bytes.remove_prefix(*written);
  }

  if (!read_reply) return std::string();
  auto prefix = ReadExactly(pipe, 4, "a reply", reply_timeout);
  if (!prefix) return prefix;
  helper::ipc::LengthPrefix length_bytes{};
  std::copy_n(prefix->begin(), 4, length_bytes.begin());
  const std::uint32_t length = helper::ipc::DecodeLength(length_bytes);
  if (auto within_limit = helper::ipc::CheckFrameLength(length); !within_limit) {
    return Failed("reply " + within_limit.error());
  }
  return ReadExactly(pipe, length, "the end of the reply", reply_timeout);
}

}  // namespace trembit::helperctl
