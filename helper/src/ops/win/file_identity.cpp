#include "ops/win/file_identity.h"

#include <cstring>

#include "ops/path_syntax.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::helper::ops {

Expected<FileIdentity> IdentityOf(HANDLE file) {
  FILE_ID_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) return UnexpectedLastError();
  FileIdentity identity;
  identity.volume = info.VolumeSerialNumber;
  static_assert(sizeof info.FileId.Identifier == std::tuple_size_v<decltype(identity.id)>);
  std::memcpy(identity.id.data(), info.FileId.Identifier, identity.id.size());
  return identity;
}

Expected<ProcessImage> ImageOfProcess(HANDLE process) {
  auto path = win::ProcessImageName(process);
  if (!path.Ok()) return UnexpectedOsError(path.error);
  // The path the system gives may be longer than MAX_PATH.
  const std::wstring extended = ToExtendedLength(path.text);
  win::UniqueFile image(::CreateFileW(extended.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!image) return UnexpectedLastError();
  auto identity = IdentityOf(image.get());
  if (!identity) return Unexpected(identity.error());
  return ProcessImage{std::move(path.text), *identity};
}

}  // namespace trembit::helper::ops
