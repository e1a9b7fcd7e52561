/*
 * Carries out the machine changes of provisioning through the Windows API: local groups, folders
 * and files with their descriptors, a service with its registry key, and a shortcut's header. Each
 * operation turns names from UTF-8 to UTF-16, holds its handles in owners that close them on every
 * return, and gives a failure back as text in an Expected. Things already gone count as success
 * when removing or stopping, so those steps can be repeated. Descriptors arrive as SDDL and are
 * set either at creation or through an open handle by ApplyDescriptor. Service work goes through
 * one opener, then a stop or start request, then polling until the state is reached.
 */
#include "win/windows_system.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <lm.h>
#include <sddl.h>

#include <array>
#include <chrono>
#include <thread>

#include "key_text.h"
#include "shortcut_header.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace trembit::provision {
namespace {

using win::UniqueFile;
using win::UniqueLocal;
using win::UniqueRegKey;
using win::UniqueServiceHandle;

// How long the service manager is given to bring the service to a state.
constexpr auto kServiceStartLimit = std::chrono::seconds(60);
constexpr auto kServiceStopLimit = std::chrono::seconds(30);
// At this pace a stop that uses its full 30 s is queried about 300 times.
constexpr auto kServicePoll = std::chrono::milliseconds(100);
// More than any shortcut file holds; only its header is changed.
constexpr size_t kShortcutReadLimit = size_t{64} * 1024;

// Drops the status that NetApiBufferFree returns, which gives UniqueResource a plain void function
// to call. Buffers the Net functions allocate must be freed this way, not with LocalFree.
void FreeNetBuffer(void* buffer) noexcept {
  ::NetApiBufferFree(buffer);
}
using UniqueNetBuffer = win::UniqueResource<void*, FreeNetBuffer, win::kNullValue>;

// Windows reports a missing last name as the first code and a missing parent folder as the second.
// For the callers both mean that the item is absent.
bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A descriptor in its binary form, from its SDDL.
Expected<UniqueLocal<void>> Descriptor(const std::string& sddl) {
  // The conversion allocates the descriptor with LocalAlloc, so the owner frees it with LocalFree.
  // Callers keep this object for as long as they use a pointer into it.
  UniqueLocal<void> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(ToUtf16Lossy(sddl).c_str(), SDDL_REVISION_1,
                                                              descriptor.put(), nullptr)) {
    return UnexpectedLastError([&] { return "not a security descriptor: " + sddl; });
  }
  return descriptor;
}

// Sets the owner (when the descriptor names one) and the protected DACL of
// what `object` is.
Expected<void> ApplyDescriptor(HANDLE object, SE_OBJECT_TYPE type, const std::string& sddl, const std::string& what) {
  auto descriptor = Descriptor(sddl);
  if (!descriptor) return Unexpected(descriptor.error());
  // owner and dacl will point into the descriptor's own memory, not to copies, so descriptor must
  // live until SetSecurityInfo has returned.
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  ::GetSecurityDescriptorOwner(descriptor->get(), &owner, &defaulted);
  ::GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted);
  // The protected flag cuts off entries inherited from the parent, whether or not the SDDL asks
  // for it. The SDDL needs a D: part, because a null DACL grants everyone full access.
  SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  // An SDDL without an O: part leaves the present owner in place. With one, the handle must have
  // been opened with WRITE_OWNER.
  if (owner != nullptr) parts |= OWNER_SECURITY_INFORMATION;
  // This function returns its error and need not set the last error, so the returned code is what
  // gets reported.
  const DWORD error = ::SetSecurityInfo(object, type, parts, owner, nullptr, dacl, nullptr);
  if (error != ERROR_SUCCESS) return UnexpectedOsError("cannot set the descriptor of " + what, error);
  return {};
}

// The item itself (a link is not followed), or an invalid handle with the error.
UniqueFile OpenItem(const std::wstring& path, DWORD access,
                    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all. The same call therefore
  // serves folders and files, and callers look at the attributes to learn which they got.
  return UniqueFile(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Asks the open handle rather than the path, so the answer concerns the very object the caller
// goes on to use, even if the path is renamed meanwhile.
Expected<DWORD> Attributes(HANDLE item, const std::string& what) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(item, &info)) {
    return UnexpectedLastError([&] { return "cannot read the attributes of " + what; });
  }
  return info.dwFileAttributes;
}

// A junction carries both bits, 0x10 for a directory and 0x400 for a reparse point, so it is
// refused although it looks like a folder.
bool IsPlainFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Both bits must be clear: a folder fails on the first and a symbolic link to a file on the
// second.
bool IsPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The service, or an empty handle when no service of that name is installed.
Expected<UniqueServiceHandle> OpenServiceIfInstalled(const std::string& service, DWORD access) {
  // The manager's handle closes on return. The service's handle stays valid without it.
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return UnexpectedLastError("cannot reach the service manager");
  UniqueServiceHandle handle(::OpenServiceW(manager.get(), ToUtf16Lossy(service).c_str(), access));
  if (!handle) {
    const DWORD error = ::GetLastError();
    // A service that is not installed falls through to the empty handle. Callers therefore test
    // twice: the Expected for an error, then the handle for absence.
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) return UnexpectedOsError("cannot open service " + service, error);
  }
  return handle;
}

Expected<SERVICE_STATUS_PROCESS> QueryStatus(SC_HANDLE service, const std::string& name) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
    return UnexpectedLastError([&] { return "cannot query service " + name; });
  }
  return status;
}

// The service-specific code has a meaning only when the exit code is ERROR_SERVICE_SPECIFIC_ERROR
// (1066). Both are printed so that the reader can tell.
std::string Describe(const SERVICE_STATUS_PROCESS& status) {
  return "state " + std::to_string(status.dwCurrentState) + ", exit code " + std::to_string(status.dwWin32ExitCode) +
         ", service-specific code " + std::to_string(status.dwServiceSpecificExitCode);
}

// Waits until the service is in `wanted`; a stop while starting ends the wait.
Expected<void> WaitFor(SC_HANDLE service, const std::string& name, DWORD wanted, std::chrono::seconds limit) {
  // The steady clock keeps the limit true when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto status = QueryStatus(service, name);
    if (!status) return Unexpected(status.error());
    if (status->dwCurrentState == wanted) return {};
    // The wait for running begins after StartServiceW has succeeded, so a stopped state here means
    // that the service ended. Waiting out the limit would only delay the report and its exit code.
    if (wanted == SERVICE_RUNNING && status->dwCurrentState == SERVICE_STOPPED) {
      return Unexpected("service " + name + " stopped while starting (" + Describe(*status) + ")");
    }
    // The deadline is tested after the query, so the state is read at least once and a state
    // reached during the last sleep still counts as success.
    if (std::chrono::steady_clock::now() > deadline) {
      return Unexpected("service " + name + " did not reach state " + std::to_string(wanted) + " within " +
                        std::to_string(limit.count()) + " s (" + Describe(*status) + ")");
    }
    std::this_thread::sleep_for(kServicePoll);
  }
}

// Success means that the service has reached the stopped state, not merely that the request was
// accepted.
Expected<void> StopAndWait(SC_HANDLE service, const std::string& name) {
  SERVICE_STATUS status{};
  if (!::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) return {};
    // A service already stopping, or still starting, cannot accept the control. That is no failure
    // yet: the wait below gives it the same 30 s to stop, and reports its state if it does not.
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return UnexpectedOsError("cannot stop service " + name, error);
  }
  return WaitFor(service, name, SERVICE_STOPPED, kServiceStopLimit);
}

}  // namespace

Expected<std::string> WindowsSystem::AccountSid(const std::string& account) {
  const std::wstring name = ToUtf16Lossy(account);
  // The first lookup has no buffers and is expected to fail: it is made for the two sizes it fills
  // in. If the SID's size is still zero, it failed for another reason, such as an unknown name.
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use{};
  ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return UnexpectedLastError("LookupAccountNameW failed");
  std::string sid(sid_size, '\0');
  // The domain's name is not used, but the lookup fails without a buffer large enough for it.
  std::wstring domain(domain_size + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(), &domain_size, &use)) {
    return UnexpectedLastError("LookupAccountNameW failed");
  }
  UniqueLocal<wchar_t> text;
  if (!::ConvertSidToStringSidW(sid.data(), text.put())) return UnexpectedLastError("ConvertSidToStringSidW failed");
  return ToUtf8Lossy(text.get());
}

// Adds the group if it is missing and returns its SID as text. Repeating it is harmless: an
// existing group is accepted and keeps the comment it has.
Expected<std::string> WindowsSystem::EnsureLocalGroup(const std::string& name, const std::string& comment) {
  std::wstring group = ToUtf16Lossy(name);
  std::wstring remark = ToUtf16Lossy(comment);
  // The structure takes pointers to writable text, hence the two local strings, which must outlive
  // the call.
  LOCALGROUP_INFO_1 info{group.data(), remark.data()};
  const NET_API_STATUS status = ::NetLocalGroupAdd(nullptr, 1, reinterpret_cast<BYTE*>(&info), nullptr);
  if (status != NERR_Success && status != NERR_GroupExists && status != ERROR_ALIAS_EXISTS) {
    return UnexpectedOsError("NetLocalGroupAdd failed", status);
  }
  // The local group, not a domain's of the same name.
  std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> computer{};
  // Goes in as the capacity and comes back as the length without the terminating null, so the view
  // below covers exactly the name. On a computer PC1 the group Staff is looked up as PC1\Staff.
  DWORD size = computer.size();
  if (!::GetComputerNameW(computer.data(), &size)) return UnexpectedLastError("GetComputerNameW failed");
  auto sid = AccountSid(ToUtf8Lossy(std::wstring_view(computer.data(), size)) + "\\" + name);
  if (!sid) return Unexpected("cannot find its SID: " + sid.error());
  return sid;
}

// Names the member by SID, which does not depend on the system's language as built-in account
// names do. A member already in the group counts as added.
Expected<void> WindowsSystem::AddGroupMember(const std::string& group, const std::string& member_sid) {
  UniqueLocal<void> sid;
  if (!::ConvertStringSidToSidW(ToUtf16Lossy(member_sid).c_str(), sid.put())) {
    return UnexpectedLastError([&] { return "not a SID: " + member_sid; });
  }
  LOCALGROUP_MEMBERS_INFO_0 member{sid.get()};
  const NET_API_STATUS status =
      ::NetLocalGroupAddMembers(nullptr, ToUtf16Lossy(group).c_str(), 0, reinterpret_cast<BYTE*>(&member), 1);
  if (status != NERR_Success && status != ERROR_MEMBER_IN_ALIAS) {
    return UnexpectedOsError("NetLocalGroupAddMembers failed", status);
  }
  return {};
}

// An empty optional means that there is no such group, while an empty string means a group without
// a comment. Callers can tell the two apart only while this difference is kept.
Expected<std::optional<std::string>> WindowsSystem::LocalGroupComment(const std::string& name) {
  UniqueNetBuffer buffer;
  const NET_API_STATUS status =
      ::NetLocalGroupGetInfo(nullptr, ToUtf16Lossy(name).c_str(), 1, reinterpret_cast<BYTE**>(buffer.put()));
  if (status == NERR_GroupNotFound || status == ERROR_NO_SUCH_ALIAS) return std::optional<std::string>();
  if (status != NERR_Success) return UnexpectedOsError("NetLocalGroupGetInfo failed", status);
  // The cast must match the level passed above: level 1 fills a LOCALGROUP_INFO_1. The comment
  // lies in the same buffer, so it is converted before the buffer is freed.
  const auto* info = static_cast<const LOCALGROUP_INFO_1*>(buffer.get());
  if (info == nullptr || info->lgrpi1_comment == nullptr) return std::optional<std::string>("");
  return std::optional(ToUtf8Lossy(info->lgrpi1_comment));
}

Expected<void> WindowsSystem::DeleteLocalGroup(const std::string& name) {
  const NET_API_STATUS status = ::NetLocalGroupDel(nullptr, ToUtf16Lossy(name).c_str());
  if (status != NERR_Success && status != NERR_GroupNotFound && status != ERROR_NO_SUCH_ALIAS) {
    return UnexpectedOsError("cannot remove the local group " + name, status);
  }
  return {};
}

Expected<FolderState> WindowsSystem::StateOf(const std::string& folder) {
  UniqueFile item = OpenItem(ToUtf16Lossy(folder), FILE_READ_ATTRIBUTES);
  if (!item) {
    const DWORD error = ::GetLastError();
    // Only a missing item is reported as absent. Access denied, for example, is an error, since
    // the folder may well exist.
    if (IsNotFound(error)) return FolderState::kAbsent;
    return UnexpectedOsError("cannot open " + folder, error);
  }
  auto attributes = Attributes(item.get(), folder);
  if (!attributes) return Unexpected(attributes.error());
  return IsPlainFolder(*attributes) ? FolderState::kPlainFolder : FolderState::kOther;
}

Expected<void> WindowsSystem::MakeFolder(const std::string& folder, const std::string& descriptor) {
  auto binary = Descriptor(descriptor);
  if (!binary) return Unexpected(binary.error());
  // The descriptor is given at creation, so the folder at no time has the permissions it would
  // inherit. CreateDirectoryW fails on an existing folder; SecureFolder is the one that changes
  // those.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, binary->get(), FALSE};
  if (!::CreateDirectoryW(ToUtf16Lossy(folder).c_str(), &attributes)) {
    return UnexpectedLastError([&] { return "cannot make " + folder; });
  }
  return {};
}

Expected<void> WindowsSystem::SecureFolder(const std::string& folder, const std::string& descriptor) {
  // One handle serves both the check and the change, so the folder that was checked is the one
  // that gets the descriptor. WRITE_DAC and WRITE_OWNER are what ApplyDescriptor needs.
  UniqueFile item = OpenItem(ToUtf16Lossy(folder), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
  if (!item) return UnexpectedLastError([&] { return "cannot open " + folder; });
  auto attributes = Attributes(item.get(), folder);
  if (!attributes) return Unexpected(attributes.error());
  if (!IsPlainFolder(*attributes)) return Unexpected(folder + " is not a plain folder (a file or a link)");
  return ApplyDescriptor(item.get(), SE_FILE_OBJECT, descriptor, folder);
}

Expected<std::optional<std::string>> WindowsSystem::ReadSmallFile(const std::string& file) {
  // Sharing for reading only makes the open fail while another program has the file open for
  // writing, so a half-written text is not returned.
  UniqueFile item = OpenItem(ToUtf16Lossy(file), GENERIC_READ, FILE_SHARE_READ);
  if (!item) {
    const DWORD error = ::GetLastError();
    if (IsNotFound(error)) return std::optional<std::string>();
    return UnexpectedOsError("cannot open " + file, error);
  }
  auto attributes = Attributes(item.get(), file);
  if (!attributes) return Unexpected(attributes.error());
  // A folder or a link is reported just as a missing file is, and its content is not read.
  if (!IsPlainFile(*attributes)) return std::optional<std::string>();
  // One read of at most 4096 bytes: a longer file comes back cut to its first 4096, and an empty
  // file as an empty string, which differs from absent.
  std::string content(4096, '\0');
  DWORD read = 0;
  if (!::ReadFile(item.get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr)) {
    return UnexpectedLastError([&] { return "cannot read " + file; });
  }
  content.resize(read);
  return std::optional(std::move(content));
}

// Writes the content to a neighbour named with .new and then renames it over the target. Until the
// rename the old file stays whole, so a failure before it costs only the partial file.
Expected<void> WindowsSystem::WriteSecretFile(const std::string& file, const std::string& content,
                                              const std::string& descriptor) {
  // Converted before the disk is touched, so a malformed descriptor leaves both files as they
  // were.
  auto binary = Descriptor(descriptor);
  if (!binary) return Unexpected(binary.error());
  const std::wstring target = ToUtf16Lossy(file);
  const std::wstring partial = target + L".new";
  // A file left there keeps its own descriptor when opened again: removed first.
  if (!::DeleteFileW(partial.c_str()) && !IsNotFound(::GetLastError())) {
    return UnexpectedLastError([&] { return "cannot remove " + file + ".new"; });
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, binary->get(), FALSE};
  {
    // CREATE_NEW matters because the descriptor applies only to a file this call creates: one that
    // appeared after the removal makes it fail. Sharing nothing keeps others out while the content
    // is written. The enclosing block closes the handle, without which the rename would meet a
    // sharing violation.
    UniqueFile written(
        ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!written) return UnexpectedLastError([&] { return "cannot make " + file + ".new"; });
    DWORD count = 0;
    // A short write counts as a failure. The flush puts the content on disk before the rename, so
    // a power loss should not leave the final name on missing data.
    if (!::WriteFile(written.get(), content.data(), static_cast<DWORD>(content.size()), &count, nullptr) ||
        count != content.size() || !::FlushFileBuffers(written.get())) {
      // The message is built first because closing and deleting may overwrite the last error. The
      // handle is then closed before the delete, which would fail while the file is open unshared.
      auto failure = UnexpectedLastError([&] { return "cannot write " + file + ".new"; });
      written.reset();
      ::DeleteFileW(partial.c_str());
      return failure;
    }
  }
  // Both names lie in one folder, so this is a rename and not a copy: the target takes over the
  // descriptor given to the new file, not that of the file it replaces.
  if (!::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto failure = UnexpectedLastError([&] { return "cannot replace " + file; });
    ::DeleteFileW(partial.c_str());
    return failure;
  }
  return {};
}

Expected<void> WindowsSystem::RemoveFile(const std::string& file) {
  if (!::DeleteFileW(ToUtf16Lossy(file).c_str()) && !IsNotFound(::GetLastError())) {
    return UnexpectedLastError([&] { return "cannot remove " + file; });
  }
  return {};
}

// RemoveDirectoryW removes only an empty folder, so nothing inside can be lost. A folder with
// content is returned as an error with its own text, while one already gone is success.
Expected<void> WindowsSystem::RemoveEmptyFolder(const std::string& folder) {
  if (!::RemoveDirectoryW(ToUtf16Lossy(folder).c_str())) {
    const DWORD error = ::GetLastError();
    if (IsNotFound(error)) return {};
    if (error == ERROR_DIR_NOT_EMPTY)
      return Unexpected(folder + " is left in place: it holds what the install did not make");
    return UnexpectedOsError("cannot remove " + folder, error);
  }
  return {};
}

Expected<std::string> WindowsSystem::NewKeyText() {
  // The raw bytes are wiped once their text is made. The returned text still holds the key, so its
  // handling passes to the caller.
  std::array<unsigned char, kKeyBytes> key{};
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, key.data(), static_cast<ULONG>(key.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS below zero is an error. The cast prints it unsigned: 0xC0000001 appears as
  // 3221225473 and not as -1073741823.
  if (status < 0) {
    return Unexpected("BCryptGenRandom failed with status " + std::to_string(static_cast<unsigned long>(status)));
  }
  std::string text = KeyText(key);
  ::SecureZeroMemory(key.data(), key.size());
  return text;
}

// The path is relative to HKEY_LOCAL_MACHINE, the root under which both users of it open the key.
std::wstring WindowsSystem::ServiceKey(const std::string& service) const {
  return services_key_ + L"\\" + ToUtf16Lossy(service);
}

Expected<bool> WindowsSystem::ServiceInstalled(const std::string& service) {
  // SERVICE_CHANGE_CONFIG is needed for the call below, which changes nothing: each setting is
  // passed as no change or null. It is made for its error, since a service marked for deletion can
  // still be opened.
  auto handle = OpenServiceIfInstalled(service, SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG);
  if (!handle) return Unexpected(handle.error());
  if (!*handle) return false;
  // A service deleted while something still holds it open stays until the
  // last handle closes: it is gone all the same.
  if (!::ChangeServiceConfigW(handle->get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr) &&
      ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE) {
    return false;
  }
  // Another failure of that call also ends here, because the service was opened and so exists.
  return true;
}

Expected<void> WindowsSystem::SecureServiceKey(const std::string& service, const std::string& descriptor) {
  UniqueRegKey key;
  // The handle has no WRITE_OWNER, so the descriptor given here should name no owner.
  const LSTATUS opened =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(service).c_str(), 0, READ_CONTROL | WRITE_DAC, key.put());
  if (opened != ERROR_SUCCESS) return UnexpectedOsError("cannot open the registry key of service " + service, opened);
  return ApplyDescriptor(key.get(), SE_REGISTRY_KEY, descriptor, "the registry key of service " + service);
}

// Replaces the service's whole environment value, so entries must be the full list. The service
// manager reads it when it starts the service: a running one sees the change after RestartService.
Expected<void> WindowsSystem::WriteServiceEnvironment(const std::string& service,
                                                      const std::vector<std::string>& entries) {
  UniqueRegKey key;
  const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(service).c_str(), 0, KEY_SET_VALUE, key.put());
  if (opened != ERROR_SUCCESS) return UnexpectedOsError("cannot open the registry key of service " + service, opened);
  // The value is a list of null-terminated texts closed by one more null. A=1 and B=2 become 4 + 4
  // + 1 = 9 characters, or 18 bytes. An empty entry would read as the end of the list, so entries
  // must not be empty.
  std::wstring value;
  for (const std::string& entry : entries) {
    value += ToUtf16Lossy(entry);
    value += L'\0';
  }
  value += L'\0';
  const LSTATUS set =
      ::RegSetValueExW(key.get(), L"Environment", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                       static_cast<DWORD>(value.size() * sizeof(wchar_t)));
  ::SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
  // Tested after the wipe, so the text is cleared from this buffer when the write fails too.
  if (set != ERROR_SUCCESS) return UnexpectedOsError("cannot write the environment of service " + service, set);
  return {};
}

Expected<void> WindowsSystem::RestartService(const std::string& service) {
  auto handle = OpenServiceIfInstalled(service, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!handle) return Unexpected(handle.error());
  // Unlike in StopService, a missing service is an error here, since the purpose is to have it
  // running.
  if (!*handle) return Unexpected("cannot open service " + service + ": it is not installed");
  // The full stop comes first because StartServiceW fails on a service that is still running.
  if (auto stopped = StopAndWait(handle->get(), service); !stopped) return stopped;
  if (!::StartServiceW(handle->get(), 0, nullptr)) {
    return UnexpectedLastError([&] { return "cannot start service " + service; });
  }
  return WaitFor(handle->get(), service, SERVICE_RUNNING, kServiceStartLimit);
}

Expected<void> WindowsSystem::StopService(const std::string& service) {
  auto handle = OpenServiceIfInstalled(service, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!handle) return Unexpected(handle.error());
  // A service that is not installed is already as stopped as the caller needs.
  if (!*handle) return {};
  return StopAndWait(handle->get(), service);
}

Expected<void> MarkShortcutRunAsAdministrator(const std::string& shortcut) {
  // Sharing nothing keeps other programs from reading or changing the shortcut between the read
  // and the write back.
  UniqueFile item = OpenItem(ToUtf16Lossy(shortcut), GENERIC_READ | GENERIC_WRITE, 0);
  if (!item) return UnexpectedLastError([&] { return "cannot open " + shortcut; });
  std::string content(kShortcutReadLimit, '\0');
  DWORD read = 0;
  if (!::ReadFile(item.get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr)) {
    return UnexpectedLastError([&] { return "cannot read " + shortcut; });
  }
  // Cut to the bytes really read, so that the header check sees the file's true length and not the
  // zeros that pad the buffer.
  content.resize(read);
  // Marking happens in memory, so a file it refuses is left untouched on disk. It must keep the
  // length, since the write below takes its count from read.
  if (auto marked = MarkRunAsAdministrator(content); !marked) return Unexpected(shortcut + ": " + marked.error());
  // The same size in place: the file keeps its descriptor and every other byte.
  DWORD written = 0;
  // The read moved the file position past the content. Without going back to the start, the write
  // would append a second copy instead of replacing the first.
  if (::SetFilePointer(item.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !::WriteFile(item.get(), content.data(), read, &written, nullptr) || written != read) {
    return UnexpectedLastError([&] { return "cannot write " + shortcut; });
  }
  return {};
}

}  // namespace trembit::provision
