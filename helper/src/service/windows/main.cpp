// helper.exe: exists only as a Windows service of its own process. The entry
// point hands the process to the control manager's dispatcher; started any
// other way it prints the error and exits with status 1.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/config.h"
#include "service/windows/service_main.h"
#include "trembit/os_error.h"
#include "trembit/win/utf.h"

namespace {

int fail(const std::string& rendering) {
  std::fprintf(stderr, "Error: %s\n", rendering.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace trembit;
  const std::string service_name = helper::config::service_name();
  std::wstring wide_name = win::to_utf16(service_name);
  if (wide_name.find(L'\0') != std::wstring::npos) {
    return fail("invalid argument: service name contains a NUL character");
  }

  SERVICE_TABLE_ENTRYW table[] = {{wide_name.data(), helper::service_main}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD error = ::GetLastError();
    return fail("could not connect to the service controller as service \"" + service_name +
                "\": " + os_error(error));
  }
  helper::wait_for_service_main(std::chrono::seconds(10));
  helper::end_process(0);
}
