#include "win/console.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <string>

#include "logic/listing.h"

namespace trembit::loopback {
namespace {

bool UsableHandle(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void ConnectConsole() {
  if (!UsableHandle(::GetStdHandle(STD_OUTPUT_HANDLE))) {
    if (::AttachConsole(ATTACH_PARENT_PROCESS) || ::AllocConsole()) {
      FILE* stream = nullptr;
      ::freopen_s(&stream, "CONOUT$", "w", stdout);
      ::freopen_s(&stream, "CONOUT$", "w", stderr);
      ::freopen_s(&stream, "CONIN$", "r", stdin);
    }
    // When neither works there is nowhere to write: the output is lost.
  }
  ::_setmode(::_fileno(stdout), _O_U16TEXT);
  ::_setmode(::_fileno(stderr), _O_U16TEXT);
}

void PrintLine(std::wstring_view line) {
  std::wstring text(line);
  text += L'\n';
  std::fputws(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintParsedLines(const std::vector<std::wstring>& lines) {
  std::fflush(stdout);
  const auto out = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stdout)));
  DWORD mode = 0;
  if (UsableHandle(out) && ::GetConsoleMode(out, &mode)) {
    for (const std::wstring& line : lines) {
      const std::wstring text = line + L"\r\n";
      DWORD written = 0;
      ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    return;
  }
  // Not a console: bytes as they are, past the UTF-16 text mode.
  const std::string bytes = RedirectedBytes(lines);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace trembit::loopback
