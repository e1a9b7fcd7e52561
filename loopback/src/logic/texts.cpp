#include "logic/texts.h"

#include "trembit/trim.h"

namespace trembit::loopback {

std::wstring LoadFailedMessage(std::wstring_view win32_suffix) {
  std::wstring text(kUnavailablePrefix);
  text += L"could not load FirewallAPI.dll.";
  text += win32_suffix;
  return text;
}

std::wstring NotExportedMessage(std::wstring_view function_name) {
  std::wstring text(kUnavailablePrefix);
  text += function_name;
  text += L" was not exported by FirewallAPI.dll.";
  return text;
}

std::wstring_view TrimTrailingBreaks(std::wstring_view text) {
  return TrimTrailing(text, L"\r\n ");
}

std::wstring FormatWin32Suffix(std::uint32_t code, std::optional<std::wstring_view> system_text) {
  if (code == 0) return {};
  std::wstring text = L" (Win32 error " + std::to_wstring(code) + L": ";
  if (system_text) {
    text += TrimTrailingBreaks(*system_text);
  } else {
    text += L"unknown error";
  }
  text += L")";
  return text;
}

std::wstring SidStringRejected(std::wstring_view text, std::wstring_view win32_suffix) {
  std::wstring message = L"\"";
  message += text;
  message += L"\" is not a valid SID string";
  message += win32_suffix;
  return message;
}

std::wstring SidParsedInvalid(std::wstring_view text) {
  std::wstring message = L"\"";
  message += text;
  message += L"\" parsed but is not a valid SID";
  return message;
}

std::wstring ErrorLine(std::wstring_view error_text) {
  std::wstring line = L"Error: ";
  line += error_text;
  return line;
}

std::wstring UnknownArgumentLine(std::wstring_view argument) {
  std::wstring line = L"Error: unknown argument \"";
  line += argument;
  line += L"\".";
  return line;
}

std::wstring MissingSidLine(std::wstring_view option) {
  std::wstring line = L"Error: ";
  line += option;
  line += L" requires a SID argument.";
  return line;
}

std::wstring ListSummary(std::size_t rows, std::size_t exempt) {
  return std::to_wstring(rows) + L" AppContainer(s); " + std::to_wstring(exempt) + L" exempt.";
}

std::wstring AppliedSummary(std::size_t written) {
  return L"Applied " + std::to_wstring(written) + L" exemption(s).";
}

namespace {

std::wstring Joined(const std::vector<std::wstring>& names) {
  std::wstring text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += L", ";
    text += names[i];
  }
  return text;
}

std::wstring DiffersFromWritten(std::size_t exempt) {
  return L" The exemptions now differ from those Apply wrote: " + std::to_wstring(exempt) + L" are configured.";
}

}  // namespace

std::wstring RefusedSummary(std::size_t held, const std::vector<std::wstring>& refused) {
  return L"Applied " + std::to_wstring(held) + L" exemption(s); Windows refused: " + Joined(refused) + L".";
}

std::wstring RefusedMessage(const std::vector<std::wstring>& refused, const ApplyReadBack& read_back) {
  std::wstring text = L"Windows refused the loopback exemption of these AppContainers:\n\n";
  for (const std::wstring& name : refused) text += name + L"\n";
  text += L"\n";
  if (!read_back.read) return text + L"The exemptions could not be read back: " + read_back.read_error;
  text += AppliedSummary(read_back.held);
  if (read_back.as_expected) return text + L" The other checked AppContainers are exempt.";
  return text + DiffersFromWritten(read_back.exempt);
}

std::wstring WrittenButDiffers(const ApplyReadBack& read_back) {
  return AppliedSummary(read_back.held) + DiffersFromWritten(read_back.exempt);
}

std::wstring KeptRefusedMessage(const std::vector<std::wstring>& refused) {
  const bool one = refused.size() == 1;
  return L"Windows refuses the loopback exemption of " + Joined(refused) +
         (one ? L", which is exempt now, so no list that keeps it can be written. Uncheck it"
              : L", which are exempt now, so no list that keeps them can be written. Uncheck them") +
         L" and press Apply again.";
}

std::wstring ApplyInterrupted(std::wstring_view what) {
  std::wstring text = L"Apply stopped on an unexpected error";
  if (!what.empty()) {
    text += L": ";
    text += what;
  }
  text += L".";
  return text;
}

std::wstring ApplyNotStarted(std::wstring_view what) {
  return L"Apply could not start: " + std::wstring(what) + L". Nothing was written.";
}

std::wstring ApplyingStatus(std::size_t write, std::size_t bound) {
  return L"Applying: write " + std::to_wstring(write) + L" of at most " + std::to_wstring(bound);
}

std::wstring WriteBoundReached(std::size_t bound, const std::vector<std::wstring>& untried) {
  constexpr std::size_t kNamesShown = 10;
  std::wstring text =
      L"Windows refused the list, and the search for the AppContainers it refuses stopped at its "
      L"limit of " +
      std::to_wstring(bound) + L" writes.";
  if (untried.empty()) return text;
  text += L" Not tried: ";
  for (std::size_t i = 0; i < untried.size() && i < kNamesShown; ++i) {
    if (i > 0) text += L", ";
    text += untried[i];
  }
  if (untried.size() > kNamesShown) text += L" and " + std::to_wstring(untried.size() - kNamesShown) + L" more";
  text += L".";
  return text;
}

std::wstring FailedApplyMessage(std::wstring_view failure, std::wstring_view restore_error,
                                const ApplyReadBack& read_back) {
  std::wstring text(failure);
  if (!restore_error.empty()) {
    text += L" Restoring the earlier exemptions failed: ";
    text += restore_error;
  }
  if (!read_back.read) {
    text += L" The exemptions could not be read back: " + read_back.read_error;
  } else if (read_back.as_expected) {
    text += L" The exemptions are as they were before Apply.";
  } else {
    text += L" The exemptions now differ from those before Apply: " + std::to_wstring(read_back.exempt) +
            L" are configured.";
  }
  return text;
}

}  // namespace trembit::loopback
