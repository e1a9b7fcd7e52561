// service_probe.exe SERVICE: what the service control manager says of a
// service, for the package tests (Wine's sc has no "qc"): one "name=value"
// line each, "name unavailable (<error>)" where the manager has no answer.
//   type, start, error_control, binary, account, display_name  (QueryServiceConfigW)
//   description                                                (SERVICE_CONFIG_DESCRIPTION)
//   failure_reset, failure_actions ("1/5000,1/10000,...")       (SERVICE_CONFIG_FAILURE_ACTIONS)
//   failure_actions_on_error_stop                              (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)
//   sddl                                                       (the service's own DACL)
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "trembit/utf.h"
#include "trembit/win/command_line.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace {

using trembit::ToUtf8Lossy;

void Print(const char* name, const std::string& value) {
  std::printf("%s=%s\n", name, value.c_str());
}

void Unavailable(const char* name, DWORD error) {
  std::printf("%s unavailable (%s)\n", name, trembit::OsError(error).c_str());
}

std::string Text(const wchar_t* text) {
  return text ? ToUtf8Lossy(text) : std::string();
}

// QueryServiceConfig2W's answer for one level, or empty with the error.
std::vector<BYTE> Config2(SC_HANDLE service, DWORD level, DWORD* error) {
  DWORD needed = 0;
  ::QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 64);
  if (!::QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    *error = ::GetLastError();
    return {};
  }
  return buffer;
}

}  // namespace

int main() {
  const auto args = trembit::win::CommandLineArguments();
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: service_probe SERVICE\n");
    return 2;
  }
  trembit::win::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  trembit::win::UniqueServiceHandle service(
      manager
          ? ::OpenServiceW(manager.get(), trembit::ToUtf16Lossy(args[0]).c_str(), SERVICE_QUERY_CONFIG | READ_CONTROL)
          : nullptr);
  if (!service) {
    std::fprintf(stderr, "service_probe: %s\n", trembit::OsError(::GetLastError()).c_str());
    return 1;
  }
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service.get(), config, needed, &needed)) {
    std::fprintf(stderr, "service_probe: %s\n", trembit::OsError(::GetLastError()).c_str());
    return 1;
  }
  Print("type", std::to_string(config->dwServiceType));
  Print("start", std::to_string(config->dwStartType));
  Print("error_control", std::to_string(config->dwErrorControl));
  Print("binary", Text(config->lpBinaryPathName));
  Print("account", Text(config->lpServiceStartName));
  Print("display_name", Text(config->lpDisplayName));

  DWORD error = 0;
  auto description = Config2(service.get(), SERVICE_CONFIG_DESCRIPTION, &error);
  if (description.empty()) {
    Unavailable("description", error);
  } else {
    Print("description", Text(reinterpret_cast<SERVICE_DESCRIPTIONW*>(description.data())->lpDescription));
  }
  auto failure = Config2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &error);
  if (failure.empty()) {
    Unavailable("failure_actions", error);
  } else {
    const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(failure.data());
    std::string list;
    for (DWORD i = 0; i < actions->cActions; ++i) {
      if (i > 0) list += ",";
      list += std::to_string(actions->lpsaActions[i].Type) + "/" + std::to_string(actions->lpsaActions[i].Delay);
    }
    Print("failure_reset", std::to_string(actions->dwResetPeriod));
    Print("failure_actions", list);
  }
  auto flag = Config2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &error);
  if (flag.empty()) {
    Unavailable("failure_actions_on_error_stop", error);
  } else {
    Print("failure_actions_on_error_stop",
          std::to_string(
              reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(flag.data())->fFailureActionsOnNonCrashFailures));
  }
  needed = 0;
  ::QueryServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> descriptor(needed ? needed : 64);
  trembit::win::UniqueLocal<wchar_t> sddl;
  if (!::QueryServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                    static_cast<DWORD>(descriptor.size()), &needed)) {
    Unavailable("sddl", ::GetLastError());
  } else if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                                    DACL_SECURITY_INFORMATION, sddl.put(), nullptr)) {
    Print("sddl", Text(sddl.get()));
  }
  return 0;
}
