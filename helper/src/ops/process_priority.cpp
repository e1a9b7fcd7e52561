#include "ops/process_priority.h"

#include "base/activity_log.h"
#include "ops/ascii_fold.h"
#include "trembit/utf.h"

namespace trembit::helper::ops {

std::string ProcessEntryName(std::wstring_view field) {
  // The whole field is converted, padding included, so the NULs must go or no name would compare
  // equal.
  std::string name = ToUtf8Lossy(field);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

Expected<void> SetPriority(ProcessSystem& system, std::string_view process_name, bool enable) {
  const std::uint32_t priority_class = enable ? kAboveNormalPriorityClass : kNormalPriorityClass;
  const char* label = enable ? "above normal" : "normal";
  const std::string name(process_name);

  auto processes = system.Processes();
  if (!processes) return Unexpected("Failed to create snapshot: " + processes.error());

  bool changed = false;
  for (const ProcessEntry& entry : processes.value()) {
    if (!EqualAsciiFold(entry.name, process_name)) continue;
    const std::string pid = std::to_string(entry.pid);
    auto process = system.Open(entry.pid);
    if (!process) {
      LogActivity("Failed to open process " + pid + ": " + process.error());
      continue;
    }
    auto image = process.value()->ImageName();
    if (!image) {
      LogActivity("Failed to read the image name of process " + pid + ": " + image.error());
      continue;
    }
    if (!EqualAsciiFold(*image, process_name)) {
      LogActivity("Process " + pid + " is no longer " + name + " but " + *image + "; its priority was not changed");
      continue;
    }
    if (auto set = process.value()->SetPriorityClass(priority_class)) {
      LogActivity("Set priority for " + name + " (PID: " + pid + ") to " + label);
      changed = true;
    } else {
      LogActivity("Failed to set priority for " + name + ": " + set.error());
    }
    if (enable) {
      if (auto set = process.value()->SetMemoryPriorityNormal()) {
        LogActivity("Set memory priority for " + name + " (PID: " + pid + ") to normal");
      } else {
        LogActivity("Failed to set memory priority for " + name + ": " + set.error());
      }
    }
  }
  if (!changed) return Unexpected("Process " + name + " not found");
  return {};
}

}  // namespace trembit::helper::ops
