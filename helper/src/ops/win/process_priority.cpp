// The real process system for the priority change: a toolhelp snapshot and
// OpenProcess / QueryFullProcessImageNameW / SetPriorityClass /
// SetProcessInformation.
#include <windows.h>
#include <tlhelp32.h>

#include "ops/process_priority.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::helper::ops {
namespace {

class WindowsProcess final : public ProcessControl {
 public:
  explicit WindowsProcess(win::UniqueHandle handle) : handle_(std::move(handle)) {}

  Expected<std::string> ImageName() override {
    auto path = win::ProcessImageName(handle_.get());
    if (!path.Ok()) return Unexpected(HresultError(path.error));
    const std::size_t slash = path.text.find_last_of(L'\\');
    return ToUtf8Lossy(slash == std::wstring::npos ? path.text : path.text.substr(slash + 1));
  }

  Expected<void> SetPriorityClass(std::uint32_t priority_class) override {
    if (::SetPriorityClass(handle_.get(), priority_class)) return {};
    return Unexpected(HresultError(::GetLastError()));
  }

  Expected<void> SetMemoryPriorityNormal() override {
    MEMORY_PRIORITY_INFORMATION info{};
    info.MemoryPriority = MEMORY_PRIORITY_NORMAL;
    if (::SetProcessInformation(handle_.get(), ProcessMemoryPriority, &info, sizeof info)) return {};
    return Unexpected(HresultError(::GetLastError()));
  }

 private:
  win::UniqueHandle handle_;
};

class WindowsProcessSystem final : public ProcessSystem {
 public:
  Expected<std::vector<ProcessEntry>> Processes() override {
    HANDLE raw = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (raw == nullptr || raw == INVALID_HANDLE_VALUE) return Unexpected(HresultError(::GetLastError()));
    win::UniqueFile snapshot(raw);
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      entries.push_back(
          {entry.th32ProcessID, ProcessEntryName(std::wstring_view(entry.szExeFile, std::size(entry.szExeFile)))});
      // The next entry is written over this one; clear the name so no tail of
      // a longer earlier name is left behind a shorter one.
      std::fill(std::begin(entry.szExeFile), std::end(entry.szExeFile), L'\0');
    }
    return entries;
  }

  Expected<std::unique_ptr<ProcessControl>> Open(std::uint32_t pid) override {
    // The name is read from the opened process before anything is changed.
    win::UniqueHandle handle(::OpenProcess(PROCESS_SET_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!handle) return Unexpected(HresultError(::GetLastError()));
    return std::unique_ptr<ProcessControl>(std::make_unique<WindowsProcess>(std::move(handle)));
  }
};

static_assert(sizeof(PROCESSENTRY32W) == 568);

}  // namespace

Expected<void> SetPriority(std::string_view process_name, bool enable) {
  WindowsProcessSystem system;
  return SetPriority(system, process_name, enable);
}

}  // namespace trembit::helper::ops
