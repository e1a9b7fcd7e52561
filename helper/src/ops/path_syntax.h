#pragma once
// Windows path syntax over UTF-16 text, without any system call.
//
// A prefix is a drive (C:), a share (\\server\share), a verbatim form
// (\\?\C:, \\?\UNC\server\share, \\?\name) or a device (\\.\name). Both "\"
// and "/" separate components, except after a verbatim prefix, where only "\"
// does. Worked examples:
//   IsAbsolute(L"C:\\x\\core.exe")            true
//   IsAbsolute(L"C:core.exe")                 false (no separator after the drive)
//   IsAbsolute(L"\\x\\core.exe")              false (no prefix)
//   HasParentReference(L"C:\\a\\..\\b")      true;  L"C:\\a\\...\\b" is false
//   ParentPath(L"C:\\x\\core.exe")            L"C:\\x"
//   ParentPath(L"C:\\core.exe")               L"C:\\"   (the root separator stays)
//   ParentPath(L"\\\\?\\C:\\")                nothing
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trembit::helper::ops {

enum class PrefixKind { kNone, kDisk, kUnc, kVerbatimDisk, kVerbatimUnc, kVerbatim, kDevice };

struct PathPrefix {
  PrefixKind kind = PrefixKind::kNone;
  std::size_t length = 0;  // characters of the prefix, separators after it not included
};

PathPrefix ParsePrefix(std::wstring_view path);
bool IsAbsolute(std::wstring_view path);
std::vector<std::wstring_view> PathComponents(std::wstring_view path);
bool HasParentReference(std::wstring_view path);
std::optional<std::wstring> ParentPath(std::wstring_view path);

// The form handed to the file functions, from a full path (as GetFullPathNameW
// gives it): C:\x -> \\?\C:\x, \\server\share\x -> \\?\UNC\server\share\x;
// a verbatim or device path stays as it is.
std::wstring ToExtendedLength(std::wstring_view full_path);

// The form without the verbatim prefix for a process's application name:
// \\?\C:\x\core.exe -> C:\x\core.exe, \\?\UNC\s\share\x -> \\s\share\x, when
// the result has at most 259 characters; nothing for any other path. The
// caller still checks that the system reads the short form the same way.
std::optional<std::wstring> WithoutVerbatimPrefix(std::wstring_view path);

// A final path in NT-volume form (\Device\HarddiskVolume3\x) rewritten with
// the drive that maps to its device (\\?\C:\x); drives are pairs of "C:" and
// the device name QueryDosDeviceW gives for it. Nothing when no drive maps.
std::optional<std::wstring> NtPathToDos(std::wstring_view nt_path,
                                        const std::vector<std::pair<std::wstring, std::wstring>>& drives);

}  // namespace trembit::helper::ops
