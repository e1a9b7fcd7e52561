// The core start over the real system: path policy, image check, launch,
// stderr relay and core stop, with testcore.exe as the core.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "base/activity_log_text.h"
#include "expected_gtest.h"
#include "ops/core_fixture.h"
#include "ops/core_path_policy.h"
#include "ops/core_slot.h"
#include "ops/core_start.h"
#include "ops/expected_core_digest.h"
#include "trembit/os_error.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT

class CoreStart : public ::testing::Test {
 protected:
  CoreStart() : allowed_(L"HELPER_ALLOWED_CORE_DIR", dir_.path().wstring()) {}
  ~CoreStart() override { (void)stop_core(); }

  Expected<void> start(const std::string& arg = "x", std::optional<std::string> home_dir = std::nullopt) {
    return start_core(dir_.core_text(), arg, home_dir);
  }
  // A handle that tells whether (and how) the core of that report ended.
  static win::UniqueHandle open_core(const std::map<std::string, std::string>& report) {
    return win::UniqueHandle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                           std::stoul(report.at("pid"))));
  }
  static DWORD exit_code_of(HANDLE process) {
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return code;
  }

  // Declared before allowed_, whose initializer reads this directory's path.
  CoreDirectory dir_;
  ScopedVariable allowed_;
};

TEST_F(CoreStart, LaunchesWithTheQuotedArgumentAndOptionalSafePaths) {
  const struct {
    std::string arg;
    std::optional<std::string> home_dir;
    std::string argv1;
    std::string tail;  // how the command line ends
    std::string safe_paths_line;
  } cases[] = {
      {"", std::nullopt, "", "\" \"\"", "safe_paths unset"},
      {"one \"two\" three", "", "one \"two\" three", "\" \"one \\\"two\\\" three\"", "safe_paths"},
      {"--plain", "C:\\users\\me", "--plain", "\" --plain", "safe_paths"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "case" + std::to_string(++n) + ".txt";
    dir_.script(dir_.report_command(name) + "wait\n");
    ASSERT_TRUE(succeeded(start(c.arg, c.home_dir)));
    auto report = dir_.report(name);
    ASSERT_FALSE(report.empty()) << c.arg;
    EXPECT_EQ(report["argc"], "2");
    EXPECT_EQ(report["argv[1]"], c.argv1);
    // The canonical path, \\?\ prefix included, in quotes, then the argument.
    auto canonical = check_core_path(dir_.core_text());
    ASSERT_TRUE(canonical);
    EXPECT_EQ(report["command_line"], "\"" + win::to_utf8(canonical.value()) + c.tail);
    if (c.home_dir) {
      EXPECT_TRUE(report.count("safe_paths"));
      EXPECT_EQ(report["safe_paths"], *c.home_dir);
    } else {
      EXPECT_TRUE(report.count("safe_paths unset"));
    }
  }
}

TEST_F(CoreStart, ANewCoreEndsTheOldOneOnlyAfterItsImagePassed) {
  dir_.script(dir_.report_command("old.txt") + "wait\n");
  ASSERT_TRUE(succeeded(start()));
  win::UniqueHandle old_core = open_core(dir_.report("old.txt"));
  ASSERT_TRUE(old_core);

  // A different image is refused with the digest text; the old core runs on.
  CoreDirectory other;
  { std::ofstream(other.core(), std::ios::binary | std::ios::app) << "tail"; }
  ScopedVariable both(L"HELPER_ALLOWED_CORE_DIR", dir_.path().wstring() + L";" + other.path().wstring());
  auto outcome = start_core(other.core_text(), "x", std::nullopt);
  ASSERT_FALSE(outcome);
  const std::string& refusal = outcome.error();
  EXPECT_TRUE(refusal.starts_with("The SHA256 hash of the program requesting execution is: ")) << refusal;
  EXPECT_TRUE(refusal.ends_with(". The helper program only allows execution of applications with the SHA256 hash: " +
                                std::string(expected_core_digest()) + "."));
  EXPECT_TRUE(log_has(refusal));
  EXPECT_EQ(::WaitForSingleObject(old_core.get(), 0), WAIT_TIMEOUT);

  dir_.script(dir_.report_command("new.txt") + "wait\n");
  ASSERT_TRUE(succeeded(start()));
  EXPECT_EQ(::WaitForSingleObject(old_core.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code_of(old_core.get()), 1u);
  win::UniqueHandle new_core = open_core(dir_.report("new.txt"));
  EXPECT_EQ(::WaitForSingleObject(new_core.get(), 0), WAIT_TIMEOUT);

  EXPECT_TRUE(succeeded(stop_core()));
  EXPECT_EQ(::WaitForSingleObject(new_core.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code_of(new_core.get()), 1u);
  EXPECT_FALSE(core_slot().lock().record().has_value());
  EXPECT_TRUE(succeeded(stop_core()));  // nothing recorded: at once, no failure
}

// The testcore.exe processes this process started that still run.
int running_cores() {
  win::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId() && std::wstring_view(entry.szExeFile) == L"testcore.exe") {
      ++count;
    }
  }
  return count;
}

TEST_F(CoreStart, OverlappingStartsLeaveNoCoreWithoutARecord) {
  dir_.script("wait\n");
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([this] {
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(succeeded(start()));
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(running_cores(), 1) << "only the recorded core may still run";
  EXPECT_TRUE(succeeded(stop_core()));
  EXPECT_EQ(running_cores(), 0);
}

TEST_F(CoreStart, RelaysStandardErrorLinesUntilTheFirstThatIsNotUtf8) {
  const std::string marker = "relay-" + std::to_string(::GetTickCount64());
  dir_.script("stderr " + marker + " first\\r\\n" + marker + " second\\n\nlong 20000 z\nstderr " + marker +
              " bad \\xff\\n" + marker + " after\\n\nexit 0\n");
  ASSERT_TRUE(succeeded(start()));
  // The long line arrives cut to the log's line size.
  const std::string cut_line = std::string(kMaxLogLineBytes - kLineCutMark.size(), 'z') + std::string(kLineCutMark);
  ASSERT_TRUE(eventually([&] { return log_has(cut_line); }));
  EXPECT_TRUE(log_has(marker + " first"));
  EXPECT_TRUE(log_has(marker + " second"));
  // The core has exited by now and the relay has stopped at the bad line.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& line : activity_log().copy()) {
    EXPECT_EQ(line.find(marker + " bad"), std::string::npos);
    EXPECT_EQ(line.find(marker + " after"), std::string::npos);
  }
  // Outside the development variant nobody notices the exit; the stop still succeeds.
  EXPECT_TRUE(core_slot().lock().record().has_value());
  EXPECT_TRUE(succeeded(stop_core()));
  EXPECT_FALSE(core_slot().lock().record().has_value());
}

TEST_F(CoreStart, LastLineWithoutLineFeedIsRelayedAtTheEnd) {
  dir_.script("stderr unterminated-last-line\nexit 0\n");
  ASSERT_TRUE(succeeded(start()));
  EXPECT_TRUE(eventually([] { return log_has("unterminated-last-line"); }));
}

TEST_F(CoreStart, RefusalsAreLoggedAndReturned) {
  const struct {
    std::string path;
    std::string outcome;
  } cases[] = {
      {"testcore.exe", "core path must be absolute"},
      {dir_.core_text() + "-missing",
       "core path is not accessible: " + dir_.core_text() + "-missing (" + os_error(ERROR_FILE_NOT_FOUND) + ")"},
      {dir_.path().string() + "\\..\\x\\testcore.exe", "core path must not contain '..'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_core(c.path, "x", std::nullopt), Unexpected(c.outcome));
    EXPECT_TRUE(log_has(c.outcome)) << c.outcome;
  }
}

// Launch inputs that cannot be used are refused before the running core is
// touched: it keeps running and stays recorded.
TEST_F(CoreStart, RefusedLaunchInputsLeaveTheRunningCoreRunning) {
  dir_.script(dir_.report_command("running.txt") + "wait\n");
  ASSERT_TRUE(succeeded(start()));
  win::UniqueHandle running = open_core(dir_.report("running.txt"));
  const struct {
    std::string arg;
    std::optional<std::string> home_dir;
    std::string outcome;
  } cases[] = {
      {std::string("a\0b", 3), std::nullopt, "nul byte found in provided data"},
      {"x", std::string("C:\\\0", 4), "nul byte found in provided data"},
      {std::string(40000, 'a'), std::nullopt, os_error(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start(c.arg, c.home_dir), Unexpected(c.outcome));
    EXPECT_TRUE(log_has(c.outcome)) << c.outcome;
  }
  EXPECT_EQ(::WaitForSingleObject(running.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(core_slot().lock().record().has_value());
}

TEST_F(CoreStart, AFileOpenForWritingIsASharingViolation) {
  win::UniqueFile writer(::CreateFileW(dir_.core().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  EXPECT_EQ(start(), Unexpected("Failed to open file: " + os_error(ERROR_SHARING_VIOLATION)));
}

TEST_F(CoreStart, ProtectedEntriesMatchInTheirResolvedForm) {
  std::wstring written = dir_.path().wstring();
  for (auto& c : written) c = c == L'\\' ? L'/' : static_cast<wchar_t>(::towupper(c));
  ScopedVariable variants(L"HELPER_ALLOWED_CORE_DIR", L" C:\\does-not-exist ; " + written + L"/ ;");
  dir_.script("exit 0\n");
  EXPECT_TRUE(succeeded(start()));

  std::filesystem::create_directory(dir_.path() / "sub");
  std::filesystem::copy_file(dir_.core(), dir_.path() / "sub" / "testcore.exe");
  std::string sub = win::to_utf8((dir_.path() / "sub" / "testcore.exe").wstring());
  const auto outside = start_core(sub, "x", std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("core path is outside the protected directory: \\\\?\\")) << outside.error();
  EXPECT_TRUE(outside.error().ends_with("\\sub")) << outside.error();

  // A directory inside the protected directory passes the policy; opening it as the image fails.
  std::string as_dir = win::to_utf8((dir_.path() / "sub").wstring());
  ScopedVariable parent(L"HELPER_ALLOWED_CORE_DIR", dir_.path().wstring());
  const auto not_a_file = start_core(as_dir, "x", std::nullopt);
  ASSERT_FALSE(not_a_file);
  EXPECT_TRUE(not_a_file.error().starts_with("Failed to open file: ")) << not_a_file.error();
}

}  // namespace
}  // namespace trembit::helper::ops
