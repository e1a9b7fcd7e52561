// helper.exe: exists only as a Windows service of its own process. The entry
// point hands the process to the control manager's dispatcher; started any
// other way it prints the error and exits with status 1.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/config.h"
#include "service/windows/service_main.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"

namespace {

int Fail(const std::string& rendering) {
  std::fprintf(stderr, "Error: %s\n", rendering.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace trembit;
  const std::string service_name = helper::config::ServiceName();
  std::wstring wide_name = ToUtf16Lossy(service_name);
  if (wide_name.find(L'\0') != std::wstring::npos) {
    return Fail("invalid argument: service name contains a NUL character");
  }

  SERVICE_TABLE_ENTRYW table[] = {{wide_name.data(), helper::ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD error = ::GetLastError();
    return Fail("could not connect to the service controller as service \"" + service_name + "\": " + OsError(error));
  }
  helper::WaitForServiceMain(std::chrono::seconds(10));
  helper::EndProcess(0);
}
