#include "win/server_check.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

#include "server_identity.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::helperctl {
namespace {

Expected<std::wstring> ProcessImage(DWORD process_id) {
  win::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    return UnexpectedLastError([&] { return "cannot open the pipe's server process " + std::to_string(process_id); });
  }
  win::SystemText image = win::ProcessImageName(process.get());
  if (!image.Ok()) {
    return UnexpectedOsError("cannot read the program of process " + std::to_string(process_id), image.error);
  }
  return std::move(image.text);
}

// The name of the running service whose process is `process_id`, if any;
// none too when the services cannot be listed, so that the caller refuses
// the server as no service.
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

// The expected service and its process, as the service manager knows them now.
Expected<ServiceProcess> ExpectedServiceProcess(const ExpectedServer& expected, DWORD server_process) {
  win::UniqueServiceHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return UnexpectedLastError("cannot reach the service manager");
  std::wstring name = ToUtf16Lossy(expected.service_name);
  win::UniqueServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  if (!service && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST && !expected.service_name_chosen) {
    auto hosted = ServiceInProcess(manager.get(), server_process);
    if (!hosted) {
      return Unexpected("service " + expected.service_name + " is not installed and the pipe's server (process " +
                        std::to_string(server_process) + ") is no service; the request was not sent");
    }
    name = *hosted;
    service.reset(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  }
  if (!service) return UnexpectedLastError([&] { return "cannot open service " + ToUtf8Lossy(name); });
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
    return UnexpectedLastError([&] { return "cannot query service " + ToUtf8Lossy(name); });
  }
  const bool running = status.dwCurrentState != SERVICE_STOPPED;
  return ServiceProcess{ToUtf8Lossy(name), running ? status.dwProcessId : 0};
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

Expected<std::string> QueryPipeOwner(HANDLE pipe) {
  PSID owner = nullptr;
  win::UniqueLocal<void> descriptor;
  const DWORD error = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                        nullptr, descriptor.put());
  if (error != ERROR_SUCCESS) return UnexpectedOsError("cannot read the owner of the helper pipe", error);
  if (owner == nullptr) return std::string();
  win::UniqueLocal<wchar_t> text;
  if (!::ConvertSidToStringSidW(owner, text.put())) {
    return UnexpectedLastError("cannot read the owner of the helper pipe");
  }
  return ToUtf8Lossy(text.get());
}

Expected<void> PipeServerCheck::Check(HANDLE pipe) {
  ULONG server_process = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &server_process)) {
    return UnexpectedLastError("cannot identify the helper pipe's server");
  }
  return expected_.image ? CheckImage(server_process) : CheckService(pipe, server_process);
}

Expected<void> PipeServerCheck::CheckImage(DWORD server_process) {
  const Expected<std::wstring> image = ProcessImage(server_process);
  if (!image) return Unexpected(image.error());
  std::wstring wanted;
  {
    std::lock_guard lock(mutex_);
    if (!program_) program_ = ToUtf16Lossy(*expected_.image);
    wanted = *program_;
  }
  if (SameFile(*image, wanted)) return {};
  return Unexpected("the helper pipe is served by " + ToUtf8Lossy(*image) + " (process " +
                    std::to_string(server_process) + "), not by the program " + ToUtf8Lossy(wanted) +
                    "; the request was not sent");
}

Expected<void> PipeServerCheck::CheckService(HANDLE pipe, DWORD server_process) {
  ServiceProcess service;
  {
    // One question to the service manager at a time (Wine's fails some of
    // many at once), and only when the answer may have changed: the first
    // time, and when the server is not the process the service had, which
    // is what a restarted service looks like.
    std::lock_guard lock(mutex_);
    if (!service_ || service_->process_id != server_process) {
      Expected<ServiceProcess> asked = ExpectedServiceProcess(expected_, server_process);
      if (!asked) return Unexpected(asked.error());
      service_ = *asked;
    }
    service = *service_;
  }
  ServerFacts facts;
  facts.server_process = server_process;
  if (auto image = ProcessImage(server_process)) facts.server_image = ToUtf8Lossy(*image);
  facts.service_name = service.name;
  facts.service_process = service.process_id;
  if (facts.service_process != 0 && facts.service_process == facts.server_process) {
    const Expected<std::string> owner = owner_(pipe);
    if (!owner) return Unexpected(owner.error());
    facts.owner_sid = *owner;
  }
  return JudgeServer(facts);
}

}  // namespace trembit::helperctl
