#pragma once
// The priority change of every process with a given executable file name:
// above normal (plus normal memory priority) when enabled, normal otherwise.
// The system's process list and process calls sit behind ProcessSystem so the
// scan and its log lines are testable without real processes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trembit/expected.h"

namespace trembit::helper::ops {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;  // executable file name with extension, UTF-8
};

// One opened process; closing it is the destructor's job.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Each fails with the system's error text.
  // The file name (with extension, UTF-8) of the opened process's image. A
  // process id from the snapshot may have been reused by another process
  // before it was opened; the opened process itself tells which it is.
  virtual Expected<std::string> ImageName() = 0;
  virtual Expected<void> SetPriorityClass(std::uint32_t priority_class) = 0;
  virtual Expected<void> SetMemoryPriorityNormal() = 0;
};

class ProcessSystem {
 public:
  virtual ~ProcessSystem() = default;
  // Every process of the system, or the error text when no snapshot can be taken.
  virtual Expected<std::vector<ProcessEntry>> Processes() = 0;
  virtual Expected<std::unique_ptr<ProcessControl>> Open(std::uint32_t pid) = 0;
};

inline constexpr std::uint32_t kAboveNormalPriorityClass = 0x8000;
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;

// The whole operation; appends its lines to the activity log. Succeeds when at
// least one process got the requested class, otherwise fails with the text
// meant for the client. A process is changed only once its opened handle
// shows the requested image name: a process id reused between the snapshot
// and the open is logged and left alone.
Expected<void> SetPriority(ProcessSystem& system, std::string_view process_name, bool enable);

// The same over the real system (Windows only).
Expected<void> SetPriority(std::string_view process_name, bool enable);

// A process entry's name from its fixed-size UTF-16 field: converted to UTF-8
// (unpaired surrogates become U+FFFD) and stripped of the NULs at its end.
std::string ProcessEntryName(std::wstring_view field);

}  // namespace trembit::helper::ops
