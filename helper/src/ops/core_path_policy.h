#pragma once
// Whether a client may have a path run as the core. Accepted: an absolute
// path without "..", whose file and parent directory are no links, that
// resolves to a final path lying directly in a protected directory
// (HELPER_ALLOWED_CORE_DIR, split at ";", or the helper's own directory).
// The result is the canonical core path (\\?\ form) every later step uses.
//
// The file-system questions go through CorePathProbe, so the policy runs the
// same over the real system and over a recording fake in tests (links and
// reparse points cannot be made on every system the tests run on). The core
// file is opened once, and what the policy asks about it is asked of that
// open file (win/core_path_probe.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trembit/expected.h"

namespace trembit::helper::ops {

struct OwnAttributes {
  std::uint32_t attributes = 0;   // FILE_ATTRIBUTE_*
  std::uint32_t reparse_tag = 0;  // meaningful when the reparse-point attribute is set
};

inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kNameSurrogateBit = 0x20000000;

class CorePathProbe {
 public:
  virtual ~CorePathProbe() = default;
  // Opens the requested core file for the rest of the start (a link at its
  // end is opened as the link, not followed) and gives its own attributes.
  virtual Expected<OwnAttributes> OpenCoreFile(const std::wstring& path) = 0;
  // The final path (links followed), in \\?\ form, of the file
  // OpenCoreFile opened.
  virtual Expected<std::wstring> CoreFileFinalPath() = 0;
  // Attributes of another item (the core's parent), a link at its end not
  // followed.
  virtual Expected<OwnAttributes> GetOwnAttributes(const std::wstring& path) = 0;
  // The final path (links followed) of another item (a protected directory)
  // in \\?\ form.
  virtual Expected<std::wstring> FinalPath(const std::wstring& path) = 0;
  // HELPER_ALLOWED_CORE_DIR, or nothing when unset or not valid Unicode.
  virtual std::optional<std::string> AllowedCoreDirSetting() = 0;
  // The helper's own executable path, or nothing when it cannot be obtained.
  virtual std::optional<std::wstring> OwnExecutable() = 0;
};

// Symbolic links and junctions: a reparse point whose tag is a name surrogate.
bool IsLink(const OwnAttributes& item);

// The pieces of HELPER_ALLOWED_CORE_DIR: split at ";", each trimmed of Unicode
// white space, empty pieces dropped. "  ; C:\Apps ;;" -> {"C:\Apps"}.
std::vector<std::wstring> SplitAllowedDirs(std::string_view setting);

Expected<std::wstring> CheckCorePath(std::string_view requested, CorePathProbe& probe);

}  // namespace trembit::helper::ops
