#include "server_check.h"

#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

#include "binary_path.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace trembit::helperctl {
namespace {

using Outcome = std::variant<std::wstring, std::string>;  // a path, or why there is none

std::string Failure(const std::string& what, DWORD code) {
  return what + ": " + OsError(code);
}

Outcome ProcessImage(DWORD process_id) {
  win::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return Failure("cannot open the pipe's server process " + std::to_string(process_id), ::GetLastError());
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) {
    return Failure("cannot read the program of process " + std::to_string(process_id), ::GetLastError());
  }
  image.resize(size);
  return image;
}

// The program the service manager starts for `service`.
Outcome ConfiguredProgram(SC_HANDLE service, const std::string& name) {
  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<std::byte> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGW)));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
    return Failure("cannot read the configuration of service " + name, ::GetLastError());
  }
  const std::string binary_path = config->lpBinaryPathName ? ToUtf8Lossy(config->lpBinaryPathName) : "";
  return ToUtf16Lossy(ProgramOfBinaryPath(binary_path));
}

// The name of the running service whose process is `process_id`, if any.
std::optional<std::wstring> ServiceInProcess(SC_HANDLE manager, DWORD process_id) {
  DWORD needed = 0, count = 0, resume = 0;
  ::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, nullptr, 0, &needed, &count,
                          &resume, nullptr);
  std::vector<std::byte> buffer(needed);
  resume = 0;
  if (needed == 0 ||
      !::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE,
                               reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &count, &resume, nullptr)) {
    return std::nullopt;
  }
  const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (services[i].ServiceStatusProcess.dwProcessId == process_id) return std::wstring(services[i].lpServiceName);
  }
  return std::nullopt;
}

Outcome ExpectedProgram(const ExpectedServer& expected, DWORD server_process) {
  if (expected.image) return ToUtf16Lossy(*expected.image);
  win::UniqueServiceHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return Failure("cannot reach the service manager", ::GetLastError());
  std::wstring name = ToUtf16Lossy(expected.service_name);
  win::UniqueServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
  if (!service && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST && !expected.service_name_chosen) {
    if (auto hosted = ServiceInProcess(manager.get(), server_process)) {
      name = *hosted;
      service.reset(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    } else {
      return "service " + expected.service_name + " is not installed and the pipe's server (process " +
             std::to_string(server_process) + ") is no service";
    }
  }
  if (!service) return Failure("cannot open service " + ToUtf8Lossy(name), ::GetLastError());
  return ConfiguredProgram(service.get(), ToUtf8Lossy(name));
}

// Same file: the same path text (the system's case rules), or else the same
// volume and file index, so that differently spelt paths of one file match.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  if (::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  auto identity = [](const std::wstring& path) -> std::optional<std::pair<DWORD, ULONGLONG>> {
    win::UniqueFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  };
  const auto first = identity(a);
  return first && first == identity(b);
}

}  // namespace

std::optional<std::string> PipeServerCheck::Check(HANDLE pipe) {
  ULONG server_process = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &server_process)) {
    return Failure("cannot identify the helper pipe's server", ::GetLastError());
  }
  const Outcome image = ProcessImage(server_process);
  if (auto* why = std::get_if<std::string>(&image)) return *why;

  std::wstring wanted;
  {
    std::lock_guard lock(mutex_);
    if (!program_) {
      const Outcome program = ExpectedProgram(expected_, server_process);
      if (auto* why = std::get_if<std::string>(&program)) return *why;
      program_ = std::get<std::wstring>(program);
    }
    wanted = *program_;
  }

  const std::wstring& actual = std::get<std::wstring>(image);
  if (SameFile(actual, wanted)) return std::nullopt;
  return "the helper pipe is served by " + ToUtf8Lossy(actual) + " (process " + std::to_string(server_process) +
         "), not by the helper service's program " + ToUtf8Lossy(wanted) + "; the request was not sent";
}

}  // namespace trembit::helperctl
