/*
 * Walks a snapshot of the machine's processes and pairs each id with its program's path in UTF-8.
 * Only a failed snapshot is an error.
 */
#include "win/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::provision {

Expected<std::vector<RunningProcess>> ListProcesses() {
  win::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return UnexpectedLastError("cannot list the processes");
  std::vector<RunningProcess> processes;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set first.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    win::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // The snapshot is a past moment: a process may have ended since, and one lost process must not
    // fail the whole list.
    if (!process) continue;
    const win::SystemText image = win::ProcessImageName(process.get());
    if (!image.Ok()) continue;
    processes.push_back({entry.th32ProcessID, ToUtf8Lossy(image.text)});
  }
  return processes;
}

}  // namespace trembit::provision
