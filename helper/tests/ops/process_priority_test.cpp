#include "ops/process_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/activity_log.h"
#include "trembit/expected_gtest.h"

namespace trembit::helper::ops {
namespace {

// Processes in a table; what each refuses, and what was changed.
struct FakeProcesses final : ProcessSystem {
  std::optional<std::string> snapshot_error;
  std::vector<ProcessEntry> entries;
  std::map<std::uint32_t, std::string> open_errors, image_errors, class_errors, memory_errors;
  // What an opened process's image is, where it differs from its entry
  // (the id was reused after the snapshot).
  std::map<std::uint32_t, std::string> images;
  std::map<std::uint32_t, std::uint32_t> classes;
  std::vector<std::uint32_t> memory_changed;

  struct Process final : ProcessControl {
    FakeProcesses& system;
    std::uint32_t pid;
    Process(FakeProcesses& s, std::uint32_t p) : system(s), pid(p) {}
    Expected<std::string> ImageName() override {
      if (system.image_errors.count(pid)) return Unexpected(system.image_errors[pid]);
      if (system.images.count(pid)) return system.images[pid];
      for (const auto& entry : system.entries) {
        if (entry.pid == pid) return entry.name;
      }
      return Unexpected("no such process");
    }
    Expected<void> SetPriorityClass(std::uint32_t value) override {
      if (system.class_errors.count(pid)) return Unexpected(system.class_errors[pid]);
      system.classes[pid] = value;
      return {};
    }
    Expected<void> SetMemoryPriorityNormal() override {
      if (system.memory_errors.count(pid)) return Unexpected(system.memory_errors[pid]);
      system.memory_changed.push_back(pid);
      return {};
    }
  };

  Expected<std::vector<ProcessEntry>> Processes() override {
    if (snapshot_error) return Unexpected(*snapshot_error);
    return entries;
  }
  Expected<std::unique_ptr<ProcessControl>> Open(std::uint32_t pid) override {
    if (open_errors.count(pid)) return Unexpected(open_errors[pid]);
    return std::unique_ptr<ProcessControl>(std::make_unique<Process>(*this, pid));
  }
};

class ProcessPriority : public ::testing::Test {
 protected:
  void SetUp() override { system.entries = {{4, "System"}, {100, "core.exe"}, {200, "CORE.EXE"}, {300, "core"}}; }
  // The lines logged since the marker line (the log is process-wide).
  std::vector<std::string> LinesAfter(const std::string& marker) {
    auto lines = GetActivityLog().Copy();
    auto at = std::find(lines.rbegin(), lines.rend(), marker);
    return std::vector<std::string>(at.base(), lines.end());
  }
  FakeProcesses system;
};

TEST_F(ProcessPriority, RaisesEveryMatchInAnyCaseWithOneLineEach) {
  LogActivity("-- raise");
  EXPECT_TRUE(Succeeded(SetPriority(system, "Core.EXE", true)));
  EXPECT_EQ(system.classes, (std::map<std::uint32_t, std::uint32_t>{{100, 0x8000}, {200, 0x8000}}));
  EXPECT_EQ(LinesAfter("-- raise"),
            (std::vector<std::string>{"Set priority for Core.EXE (PID: 100) to above normal",
                                      "Set memory priority for Core.EXE (PID: 100) to normal",
                                      "Set priority for Core.EXE (PID: 200) to above normal",
                                      "Set memory priority for Core.EXE (PID: 200) to normal"}));
}

TEST_F(ProcessPriority, ResetLeavesTheMemoryPriorityAlone) {
  LogActivity("-- reset");
  EXPECT_TRUE(Succeeded(SetPriority(system, "core", false)));
  EXPECT_EQ(system.classes, (std::map<std::uint32_t, std::uint32_t>{{300, 0x20}}));
  EXPECT_TRUE(system.memory_changed.empty());
  EXPECT_EQ(LinesAfter("-- reset"), std::vector<std::string>{"Set priority for core (PID: 300) to normal"});
}

TEST_F(ProcessPriority, FailuresAreLoggedAndOnlyAClassChangeCounts) {
  system.open_errors[100] = "Access denied. (0x80070005)";
  system.memory_errors[200] = "Incorrect function. (0x80070001)";
  LogActivity("-- mixed");
  EXPECT_TRUE(Succeeded(SetPriority(system, "core.exe", true)));
  EXPECT_EQ(LinesAfter("-- mixed"),
            (std::vector<std::string>{"Failed to open process 100: Access denied. (0x80070005)",
                                      "Set priority for core.exe (PID: 200) to above normal",
                                      "Failed to set memory priority for core.exe: Incorrect function. (0x80070001)"}));

  system.class_errors[200] = "Access denied. (0x80070005)";
  LogActivity("-- refused");
  EXPECT_EQ(SetPriority(system, "core.exe", true), Unexpected("Process core.exe not found"));
  EXPECT_EQ(LinesAfter("-- refused"),
            (std::vector<std::string>{"Failed to open process 100: Access denied. (0x80070005)",
                                      "Failed to set priority for core.exe: Access denied. (0x80070005)",
                                      "Failed to set memory priority for core.exe: Incorrect function. (0x80070001)"}));
}

// Between the snapshot and the open, a process may end and its id go to
// another process: the opened process is changed only when its own image
// still has the requested name (in any case).
TEST_F(ProcessPriority, AProcessWhoseIdWasReusedIsLeftAlone) {
  system.images[100] = "other.exe";
  system.images[200] = "Core.exe";
  system.image_errors[400] = "Access denied. (0x80070005)";
  system.entries.push_back({400, "core.exe"});
  LogActivity("-- reused");
  EXPECT_TRUE(Succeeded(SetPriority(system, "core.exe", false)));
  EXPECT_EQ(system.classes, (std::map<std::uint32_t, std::uint32_t>{{200, 0x20}}));
  EXPECT_EQ(LinesAfter("-- reused"),
            (std::vector<std::string>{"Process 100 is no longer core.exe but other.exe; its priority was not changed",
                                      "Set priority for core.exe (PID: 200) to normal",
                                      "Failed to read the image name of process 400: Access denied. (0x80070005)"}));

  system.images[200] = "other.exe";
  EXPECT_EQ(SetPriority(system, "core.exe", true), Unexpected("Process core.exe not found"));
  EXPECT_TRUE(system.memory_changed.empty()) << "nothing is touched in a process that is not the named one";
}

TEST_F(ProcessPriority, NoMatchAndNoSnapshotAreNotLogged) {
  LogActivity("-- none");
  EXPECT_EQ(SetPriority(system, "", true), Unexpected("Process  not found"));
  EXPECT_EQ(SetPriority(system, "core.ex", true), Unexpected("Process core.ex not found"));
  system.snapshot_error = "Access denied. (0x80070005)";
  EXPECT_EQ(SetPriority(system, "core.exe", true),
            Unexpected("Failed to create snapshot: Access denied. (0x80070005)"));
  EXPECT_EQ(LinesAfter("-- none"), std::vector<std::string>{});
}

TEST(ProcessEntryName, ConvertsTheWholeFieldAndDropsTrailingNuls) {
  std::wstring field(260, L'\0');
  field.replace(0, 8, L"core.exe");
  EXPECT_EQ(ProcessEntryName(field), "core.exe");
  field.replace(0, 9, L"caf\u00e9.exe");
  EXPECT_EQ(ProcessEntryName(field), "caf\xc3\xa9.exe");
}

}  // namespace
}  // namespace trembit::helper::ops
