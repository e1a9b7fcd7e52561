#pragma once
// Text from the Win32 calls that write into a caller's buffer, grown until the
// whole text fits. Two conventions exist:
//   sized       given too small a buffer, the call returns the size it needs,
//               counting the terminating NUL (GetEnvironmentVariableW,
//               GetFullPathNameW, GetFinalPathNameByHandleW, GetTempPathW);
//   truncating  the call fills the buffer, cuts the text and returns the
//               buffer's size (GetModuleFileNameW).
// A failure is read with GetLastError() right after the call that failed, so
// nothing run later can overwrite it.
#include <windows.h>

#include <algorithm>
#include <string>

namespace trembit::win {

// The longest text the loops below grow a buffer to: the longest path the
// system's file functions accept.
inline constexpr DWORD kLongestPathChars = 32768;

struct SystemText {
  std::wstring text;
  DWORD error = ERROR_SUCCESS;  // the failed call's GetLastError()

  [[nodiscard]] bool Ok() const noexcept { return error == ERROR_SUCCESS; }
};

// What a return of 0 means when the call set no error: only an environment
// variable can be set to "", every path has at least one character.
enum class ZeroLength { kEmptyText, kFailure };

namespace detail {
// The failure of the call that just returned 0. A call that set no code still
// fails, as ERROR_INVALID_FUNCTION.
inline SystemText FailedCall(ZeroLength zero) {
  const DWORD error = ::GetLastError();
  if (error == ERROR_SUCCESS && zero == ZeroLength::kEmptyText) return {};
  return {{}, error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION};
}
}  // namespace detail

// `call(buffer, size)` in the sized convention.
template <typename Call>
SystemText TextOfSizedCall(Call&& call, ZeroLength zero = ZeroLength::kFailure) {
  SystemText result;
  result.text.resize(MAX_PATH);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = call(result.text.data(), static_cast<DWORD>(result.text.size()));
    if (length == 0) return detail::FailedCall(zero);
    if (length < result.text.size()) {
      result.text.resize(length);
      return result;
    }
    // Too small: length is the size needed with the NUL. The text may have
    // grown since (another thread set the variable again): always grow.
    result.text.resize(std::max<std::size_t>(length, result.text.size() + 1));
  }
}

// `call(buffer, size)` in the truncating convention; a text that does not fit
// kLongestPathChars fails with ERROR_INSUFFICIENT_BUFFER.
template <typename Call>
SystemText TextOfTruncatingCall(Call&& call) {
  SystemText result;
  result.text.resize(MAX_PATH);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = call(result.text.data(), static_cast<DWORD>(result.text.size()));
    if (length == 0) return detail::FailedCall(ZeroLength::kFailure);
    if (length < result.text.size()) {
      result.text.resize(length);
      return result;
    }
    if (result.text.size() >= kLongestPathChars) return {{}, ERROR_INSUFFICIENT_BUFFER};
    result.text.resize(std::min<std::size_t>(result.text.size() * 2, kLongestPathChars));
  }
}

// The current program's full path.
inline SystemText ModuleFileName() {
  return TextOfTruncatingCall([](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(nullptr, buffer, size); });
}

// An environment variable's value; ERROR_ENVVAR_NOT_FOUND when it is not set.
inline SystemText EnvironmentVariable(const wchar_t* name) {
  return TextOfSizedCall([name](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(name, buffer, size); },
                         ZeroLength::kEmptyText);
}

// GetFullPathNameW: the path made absolute against the current directory.
inline SystemText FullPathName(const wchar_t* path) {
  return TextOfSizedCall(
      [path](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(path, size, buffer, nullptr); });
}

// GetFinalPathNameByHandleW: the path of an open file, in the form `flags` asks for.
inline SystemText FinalPathName(HANDLE file, DWORD flags) {
  return TextOfSizedCall(
      [file, flags](wchar_t* buffer, DWORD size) { return ::GetFinalPathNameByHandleW(file, buffer, size, flags); });
}

// QueryFullProcessImageNameW: the full path of a process's image (Win32
// form). The call takes the buffer's size in and gives the text's length
// out, and fails with ERROR_INSUFFICIENT_BUFFER when it does not fit, so it
// is given the longest path at once.
inline SystemText ProcessImageName(HANDLE process) {
  SystemText result;
  result.text.resize(kLongestPathChars);
  DWORD length = kLongestPathChars;
  if (!::QueryFullProcessImageNameW(process, 0, result.text.data(), &length)) return {{}, ::GetLastError()};
  result.text.resize(length);
  return result;
}

// The directory for temporary files, with a final backslash.
inline SystemText TempPath() {
  return TextOfSizedCall([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
}

}  // namespace trembit::win
