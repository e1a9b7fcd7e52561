#include "ops/process_priority.h"

#include "base/activity_log.h"
#include "ops/ascii_fold.h"
#include "trembit/win/utf.h"

namespace trembit::helper::ops {

std::string process_entry_name(std::wstring_view field) {
  std::string name = win::to_utf8(field);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

Expected<void> set_priority(ProcessSystem& system, std::string_view process_name, bool enable) {
  const std::uint32_t priority_class = enable ? kAboveNormalPriorityClass : kNormalPriorityClass;
  const char* label = enable ? "above normal" : "normal";
  const std::string name(process_name);

  auto processes = system.processes();
  if (!processes) return Unexpected("Failed to create snapshot: " + processes.error());

  bool changed = false;
  for (const ProcessEntry& entry : processes.value()) {
    if (!equal_ascii_fold(entry.name, process_name)) continue;
    const std::string pid = std::to_string(entry.pid);
    auto process = system.open(entry.pid);
    if (!process) {
      log_activity("Failed to open process " + pid + ": " + process.error());
      continue;
    }
    if (auto set = process.value()->set_priority_class(priority_class)) {
      log_activity("Set priority for " + name + " (PID: " + pid + ") to " + label);
      changed = true;
    } else {
      log_activity("Failed to set priority for " + name + ": " + set.error());
    }
    if (enable) {
      if (auto set = process.value()->set_memory_priority_normal()) {
        log_activity("Set memory priority for " + name + " (PID: " + pid + ") to normal");
      } else {
        log_activity("Failed to set memory priority for " + name + ": " + set.error());
      }
    }
  }
  if (!changed) return Unexpected("Process " + name + " not found");
  return {};
}

}  // namespace trembit::helper::ops
