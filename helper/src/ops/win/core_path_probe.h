#pragma once
// The path policy over the real file system and environment, and the core
// file it leaves open: the one file the rest of the start uses. The image
// check locks and hashes it, the core folder check reads its security, and
// the launch confirms that the created process runs it.
#include <string>
#include <string_view>

#include "trembit/expected.h"
#include "trembit/win/owners.h"

namespace trembit::helper::ops {

struct CheckedCorePath {
  std::wstring canonical;  // \\?\ form
  // Open for reading; others may read it and nothing else, so it cannot be
  // written, renamed or deleted while it is held.
  win::UniqueFile file;
};

// The path policy (core_path_policy.h). The core file is opened once, with
// read access and read-only sharing, a link at its end opened as the link:
// its own attributes and its final path come from that handle. When that
// open fails (the file held open for writing elsewhere, a directory, no read
// access), the policy's questions are answered by name, as far as they can
// be, and the start fails after the policy with "Failed to open file: " and
// the open's error: the texts are those of the policy first and then of
// the image check's open.
Expected<CheckedCorePath> CheckCorePath(std::string_view requested);

}  // namespace trembit::helper::ops
