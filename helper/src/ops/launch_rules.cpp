/*
 * Turns the client's argument and optional home directory into the command line and environment
 * block for starting the core, and words its exit code afterwards. PlanLaunch() drives the other
 * builders and refuses unusable input before it reads the environment. Name comparison and
 * environment come in as functions, so nothing here calls the system itself.
 */
#include "ops/launch_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "trembit/utf.h"

namespace trembit::helper::ops {

std::wstring QuoteArgument(std::wstring_view arg) {
  // Without quotes an empty argument would vanish and one with a blank would be split.
  const bool enclose = arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
  std::wstring out;
  if (enclose) out += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      // The run itself is already in out, so for x\"y two more backslashes make three before the
      // quote.
      if (c == L'"') out.append(backslashes + 1, L'\\');  // double the run, escape the quote
      backslashes = 0;
    }
    out += c;
  }
  if (enclose) {
    out.append(backslashes, L'\\');  // the closing quote must not be escaped
    out += L'"';
  }
  return out;
}

std::wstring CoreCommandLine(std::wstring_view canonical_path, std::wstring_view arg) {
  // The program name is read up to its closing quote with backslashes taken literally, so the path
  // needs no escaping.
  return L"\"" + std::wstring(canonical_path) + L"\" " + QuoteArgument(arg);
}

std::wstring_view EnvironmentEntryName(std::wstring_view entry) {
  // Searching from 1 skips a leading "="; with no "=" at all the whole entry is the name.
  std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

std::wstring EnvironmentBlock(const std::vector<std::wstring>& entries, std::wstring_view home_dir,
                              const NameCompare& compare) {
  constexpr std::wstring_view kSafePaths = L"SAFE_PATHS";
  std::vector<std::wstring> kept;
  for (const std::wstring& entry : entries) {
    // Dropping every old entry first leaves exactly one SAFE_PATHS in the block.
    if (compare(EnvironmentEntryName(entry), kSafePaths) != 0) kept.push_back(entry);
  }
  kept.push_back(std::wstring(kSafePaths) + L"=" + std::wstring(home_dir));
  std::stable_sort(kept.begin(), kept.end(), [&](const std::wstring& a, const std::wstring& b) {
    return compare(EnvironmentEntryName(a), EnvironmentEntryName(b)) < 0;
  });
  std::wstring block;
  for (const std::wstring& entry : kept) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

Expected<LaunchPlan, LaunchRefusal> PlanLaunch(std::wstring_view canonical_path, std::string_view arg,
                                               const std::optional<std::string>& home_dir,
                                               const std::function<std::vector<std::wstring>()>& environment,
                                               const NameCompare& compare) {
  // A NUL would end the command line or the environment entry early.
  if (arg.find('\0') != std::string_view::npos || (home_dir && home_dir->find('\0') != std::string::npos)) {
    return Unexpected(LaunchRefusal::kNulByte);
  }
  LaunchPlan plan{CoreCommandLine(canonical_path, ToUtf16Lossy(arg)), std::nullopt};
  // The added 1 is the closing NUL, so 32766 characters of text are the most that pass.
  if (plan.command_line.size() + 1 > kMaxCommandLineChars) return Unexpected(LaunchRefusal::kCommandLineTooLong);
  if (home_dir) plan.environment = EnvironmentBlock(environment(), ToUtf16Lossy(*home_dir), compare);
  return plan;
}

std::string ExitStatusText(std::uint32_t exit_code) {
  if (exit_code & 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(exit_code));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(exit_code);
}

}  // namespace trembit::helper::ops
