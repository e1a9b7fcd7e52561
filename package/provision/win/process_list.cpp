#include "win/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace trembit::provision {

Expected<std::vector<RunningProcess>> ListProcesses() {
  win::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return UnexpectedLastError("cannot list the processes");
  std::vector<RunningProcess> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    win::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) continue;
    image.resize(size);
    processes.push_back({entry.th32ProcessID, ToUtf8Lossy(image)});
  }
  return processes;
}

}  // namespace trembit::provision
