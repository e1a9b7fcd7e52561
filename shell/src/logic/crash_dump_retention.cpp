#include "logic/crash_dump_retention.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace trembit::shell {
namespace {

// A decimal number as the writer spells it: no leading zeros, no "-0", no
// other characters, and within T.
template <typename T>
std::optional<T> CanonicalNumber(std::wstring_view digits) {
  std::string narrow;
  for (const wchar_t c : digits) {
    if (c != L'-' && (c < L'0' || c > L'9')) return std::nullopt;
    narrow += static_cast<char>(c);
  }
  T value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  if (std::to_string(value) != narrow) return std::nullopt;
  return value;
}

}  // namespace

std::optional<CrashDumpName> ParseCrashDumpName(std::wstring_view file_name) {
  constexpr std::wstring_view kPrefix = L"trembit_";
  constexpr std::wstring_view kSuffix = L".dmp";
  if (!file_name.starts_with(kPrefix) || !file_name.ends_with(kSuffix)) return std::nullopt;
  std::wstring_view stem = file_name.substr(kPrefix.size(), file_name.size() - kPrefix.size() - kSuffix.size());
  CrashDumpName name;
  if (const size_t underscore = stem.find(L'_'); underscore != std::wstring_view::npos) {
    const auto process_id = CanonicalNumber<uint32_t>(stem.substr(underscore + 1));
    if (!process_id || *process_id == 0) return std::nullopt;
    name.process_id = *process_id;
    stem = stem.substr(0, underscore);
  }
  const auto milliseconds = CanonicalNumber<int64_t>(stem);
  if (!milliseconds) return std::nullopt;
  name.unix_milliseconds = *milliseconds;
  return name;
}

std::vector<std::wstring> CrashDumpsToDelete(const std::vector<CrashDumpFile>& files, size_t keep) {
  struct Dump {
    uint64_t last_write;
    CrashDumpName name;
    const std::wstring* file_name;
  };
  std::vector<Dump> dumps;
  for (const CrashDumpFile& file : files) {
    if (const auto name = ParseCrashDumpName(file.name)) dumps.push_back({file.last_write, *name, &file.name});
  }
  if (dumps.size() <= keep) return {};
  const auto newer = [](const Dump& a, const Dump& b) {
    return std::tie(a.last_write, a.name.unix_milliseconds, a.name.process_id) >
           std::tie(b.last_write, b.name.unix_milliseconds, b.name.process_id);
  };
  std::sort(dumps.begin(), dumps.end(), newer);
  std::vector<std::wstring> doomed;
  for (size_t i = keep; i < dumps.size(); ++i) doomed.push_back(*dumps[i].file_name);
  return doomed;
}

}  // namespace trembit::shell
