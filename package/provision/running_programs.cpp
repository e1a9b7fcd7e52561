/*
 * Finds listed processes by their full program path and words the refusal that names them. Both
 * sides of the comparison go through ComparablePath, while the results keep the path as it was
 * given.
 */
#include "running_programs.h"

#include <algorithm>

namespace trembit::provision {
namespace {

std::string ComparablePath(std::string path) {
  // Removed before the slashes are unified, hence the two spellings.
  if (path.starts_with("\\\\?\\") || path.starts_with("//?/")) path.erase(0, 4);
  std::replace(path.begin(), path.end(), '/', '\\');
  // Changes A-Z only, whatever the locale; other letters must match exactly.
  std::transform(path.begin(), path.end(), path.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return path;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<RunningProcess> FindRunning(const std::vector<RunningProcess>& processes,
                                        const std::vector<std::string>& programs) {
  std::vector<std::string> wanted;
  wanted.reserve(programs.size());
  for (const std::string& program : programs) wanted.push_back(ComparablePath(program));
  std::vector<RunningProcess> found;
  // Keeps the order of the processes; a program running twice is found twice.
  for (const RunningProcess& process : processes) {
    if (std::find(wanted.begin(), wanted.end(), ComparablePath(process.image)) != wanted.end()) {
      found.push_back(process);
    }
  }
  return found;
}

// Expects at least one process. Three names read "a, b and c".
std::string RefusalText(const std::vector<RunningProcess>& running) {
  std::string names;
  for (size_t i = 0; i < running.size(); ++i) {
    if (i > 0) names += i + 1 == running.size() ? " and " : ", ";
    names += FileName(running[i].image) + " (process " + std::to_string(running[i].id) + ")";
  }
  return "Close " + names + ", then run the installation again: Trembit cannot be changed or removed while " +
         (running.size() == 1 ? "it runs." : "they run.");
}

}  // namespace trembit::provision
