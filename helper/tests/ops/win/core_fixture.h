#pragma once
// Shared pieces of the Windows tests of the core operations: a private
// protected directory holding a copy of testcore.exe, its script, its
// reports, and waits for what a core writes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/activity_log.h"
#include "ops/win/core_supervisor.h"
#include "trembit/testing/wait.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::helper::ops::testing {

namespace fs = std::filesystem;
namespace wait = trembit::testing::wait;
using trembit::testing::Eventually;

inline fs::path OwnDirectory() {
  return fs::path(win::ModuleFileName().text).parent_path();
}

inline std::string ReadFileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool LogHas(const std::string& line) {
  auto lines = GetActivityLog().Copy();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether `process` holds a handle of the value `handle` has here: an
// inherited handle keeps its value in the child.
inline bool ChildHas(HANDLE process, HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(process, handle, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
  ::CloseHandle(copy);
  return true;
}

// CoreSupervisor::StartCore, asked again (at most twice) when Wine failed to start the core's
// process: under load Wine 8 now and then fails a process creation with
// STATUS_INTERNAL_ERROR (os error 1359) before any of the core ran
// (docs/testing.md, Retries). That is not the helper's doing; any other
// failure counts.
inline Expected<void> StartCoreDespiteWine(CoreSupervisor& core, const std::string& path, const std::string& arg,
                                           const std::optional<std::string>& home_dir, const StartHooks& hooks = {}) {
  Expected<void> started = core.StartCore(path, arg, home_dir, hooks);
  for (int retry = 0; retry < 2 && !started && started.error() == OsError(ERROR_INTERNAL_ERROR); ++retry) {
    std::printf("note: Wine failed to start the core (%s); asked again\n", started.error().c_str());
    started = core.StartCore(path, arg, home_dir, hooks);
  }
  return started;
}

// A fresh directory under the temporary directory, removed with everything in it.
class CoreDirectory {
 public:
  CoreDirectory() {
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("trembit-ops-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                         std::to_string(::GetTickCount64()) + "-" + std::to_string(++counter));
    // A process that ended abruptly (the monitor's death test) leaves its
    // directory behind; a later process may get the same id.
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::copy_file(OwnDirectory() / "testcore.exe", Core());
  }
  ~CoreDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  CoreDirectory(const CoreDirectory&) = delete;
  CoreDirectory& operator=(const CoreDirectory&) = delete;

  const fs::path& Path() const { return path_; }
  fs::path Core() const { return path_ / "testcore.exe"; }
  std::string CoreText() const { return ToUtf8Lossy(Core().wstring()); }
  void Script(std::string_view commands) const { WriteFileBytes(path_ / "testcore.script", commands); }

  // The report the next core writes under `name`; waits until it is complete
  // (its last line tells about the key).
  std::map<std::string, std::string> Report(const std::string& name) const {
    fs::path file = path_ / name;
    std::map<std::string, std::string> fields;
    Eventually(
        [&] {
          fields.clear();
          std::istringstream lines(ReadFileText(file));
          for (std::string line; std::getline(lines, line);) {
            auto equals = line.find('=');
            if (equals == std::string::npos) fields[line] = "";
            else fields[line.substr(0, equals)] = line.substr(equals + 1);
          }
          return fields.count("pid") && (fields.count("auth_key absent") || fields.count("auth_key present"));
        },
        wait::kEffect);
    return fields;
  }
  std::string ReportCommand(const std::string& name) const {
    return "report " + ToUtf8Lossy((path_ / name).wstring()) + "\n";
  }

 private:
  fs::path path_;
};

// Sets an environment variable of this process for the test's duration.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

}  // namespace trembit::helper::ops::testing
