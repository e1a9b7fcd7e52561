// The core start over the real system: path policy, image check, launch,
// stderr relay and core stop, with testcore.exe as the core.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "base/activity_log_text.h"
#include "ops/expected_core_digest.h"
#include "ops/win/core_fixture.h"
#include "ops/win/core_path_probe.h"
#include "ops/win/core_supervisor.h"
#include "trembit/expected_gtest.h"
#include "trembit/win/os_error.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT

class CoreStart : public ::testing::Test {
 protected:
  CoreStart() : allowed_(L"HELPER_ALLOWED_CORE_DIR", dir_.Path().wstring()) {}
  Expected<void> Start(const std::string& arg = "x", const std::optional<std::string>& home_dir = std::nullopt) {
    return StartCoreDespiteWine(core_, dir_.CoreText(), arg, home_dir);
  }
  // A handle that tells whether (and how) the core of that report ended.
  static win::UniqueHandle OpenCore(const std::map<std::string, std::string>& report) {
    return win::UniqueHandle(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(report.at("pid"))));
  }
  static DWORD ExitCodeOf(HANDLE process) {
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return code;
  }

  CoreDirectory dir_;
  ScopedVariable allowed_;
  // Stops its core when the test ends.
  CoreSupervisor core_;
};

TEST_F(CoreStart, LaunchesWithTheQuotedArgumentAndOptionalSafePaths) {
  const struct {
    std::string arg;
    std::optional<std::string> home_dir = {};
    std::string argv1;
    std::string tail;  // how the command line ends
    std::string safe_paths_line;
  } cases[] = {
      {.arg = "", .argv1 = "", .tail = "\" \"\"", .safe_paths_line = "safe_paths unset"},
      {.arg = "one \"two\" three",
       .home_dir = "",
       .argv1 = "one \"two\" three",
       .tail = "\" \"one \\\"two\\\" three\"",
       .safe_paths_line = "safe_paths"},
      {.arg = "--plain",
       .home_dir = "C:\\users\\me",
       .argv1 = "--plain",
       .tail = "\" --plain",
       .safe_paths_line = "safe_paths"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "case" + std::to_string(++n) + ".txt";
    dir_.Script(dir_.ReportCommand(name) + "wait\n");
    ASSERT_TRUE(Succeeded(Start(c.arg, c.home_dir)));
    auto report = dir_.Report(name);
    ASSERT_FALSE(report.empty()) << c.arg;
    EXPECT_EQ(report["argc"], "2");
    EXPECT_EQ(report["argv[1]"], c.argv1);
    // The canonical path, \\?\ prefix included, in quotes, then the argument.
    auto checked = CheckCorePath(dir_.CoreText());
    ASSERT_TRUE(checked);
    EXPECT_EQ(report["command_line"], "\"" + ToUtf8Lossy(checked.value().canonical) + c.tail);
    EXPECT_TRUE(report.count(c.safe_paths_line)) << c.arg;
    if (c.home_dir) {
      EXPECT_EQ(report["safe_paths"], *c.home_dir);
    }
  }
}

TEST_F(CoreStart, ANewCoreEndsTheOldOneOnlyAfterItsImagePassed) {
  dir_.Script(dir_.ReportCommand("old.txt") + "wait\n");
  ASSERT_TRUE(Succeeded(Start()));
  win::UniqueHandle old_core = OpenCore(dir_.Report("old.txt"));
  ASSERT_TRUE(old_core);

  // A different image is refused with the digest text; the old core runs on.
  CoreDirectory other;
  { std::ofstream(other.Core(), std::ios::binary | std::ios::app) << "tail"; }
  ScopedVariable both(L"HELPER_ALLOWED_CORE_DIR", dir_.Path().wstring() + L";" + other.Path().wstring());
  auto outcome = core_.StartCore(other.CoreText(), "x", std::nullopt);
  ASSERT_FALSE(outcome);
  const std::string& refusal = outcome.error();
  EXPECT_TRUE(refusal.starts_with("The SHA256 hash of the program requesting execution is: ")) << refusal;
  EXPECT_TRUE(refusal.ends_with(". The helper program only allows execution of applications with the SHA256 hash: " +
                                std::string(ExpectedCoreDigest()) + "."));
  EXPECT_TRUE(LogHas(refusal));
  EXPECT_EQ(::WaitForSingleObject(old_core.get(), 0), WAIT_TIMEOUT);

  dir_.Script(dir_.ReportCommand("new.txt") + "wait\n");
  ASSERT_TRUE(Succeeded(Start()));
  EXPECT_EQ(::WaitForSingleObject(old_core.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(old_core.get()), 1u);
  win::UniqueHandle new_core = OpenCore(dir_.Report("new.txt"));
  EXPECT_EQ(::WaitForSingleObject(new_core.get(), 0), WAIT_TIMEOUT);

  core_.StopCore();
  EXPECT_EQ(::WaitForSingleObject(new_core.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(new_core.get()), 1u);
  EXPECT_FALSE(core_.CoreRecorded());
  core_.StopCore();  // nothing recorded: returns at once
}

// The testcore.exe processes this process started that still run.
int RunningCores() {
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
  dir_.Script("wait\n");
  std::vector<std::thread> clients;
  clients.reserve(3);
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([this] {
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(Succeeded(Start()));
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(RunningCores(), 1) << "only the recorded core may still run";
  core_.StopCore();
  EXPECT_EQ(RunningCores(), 0);
}

TEST_F(CoreStart, RelaysStandardErrorLinesUntilTheFirstThatIsNotUtf8) {
  const std::string marker = "relay-" + std::to_string(::GetTickCount64());
  const fs::path reader_gone = dir_.Path() / "reader-gone.txt";
  dir_.Script("stderr " + marker + " first\\r\\n" + marker + " second\\n\nlong 20000 z\nstderr " + marker +
              " bad \\xff\\n" + marker + " after\\n\nreader-gone " + ToUtf8Lossy(reader_gone.wstring()) + "\nexit 0\n");
  ASSERT_TRUE(Succeeded(Start()));
  // The long line arrives cut to the log's line size.
  const std::string cut_line = std::string(kMaxLogLineBytes - kLineCutMark.size(), 'z') + std::string(kLineCutMark);
  ASSERT_TRUE(Eventually([&] { return LogHas(cut_line); }, wait::kEffect));
  EXPECT_TRUE(LogHas(marker + " first"));
  EXPECT_TRUE(LogHas(marker + " second"));
  // The relay stops at the bad line and closes its end of the pipe, which the
  // core sees when its next write fails.
  ASSERT_TRUE(Eventually([&] { return fs::exists(reader_gone); }, wait::kEffect));
  for (const auto& line : GetActivityLog().Copy()) {
    EXPECT_EQ(line.find(marker + " bad"), std::string::npos);
    EXPECT_EQ(line.find(marker + " after"), std::string::npos);
  }
  // Outside the development variant nobody notices the exit; the stop still succeeds.
  EXPECT_TRUE(core_.CoreRecorded());
  core_.StopCore();
  EXPECT_FALSE(core_.CoreRecorded());
}

TEST_F(CoreStart, LastLineWithoutLineFeedIsRelayedAtTheEnd) {
  dir_.Script("stderr unterminated-last-line\nexit 0\n");
  ASSERT_TRUE(Succeeded(Start()));
  EXPECT_TRUE(Eventually([] { return LogHas("unterminated-last-line"); }, wait::kEffect));
}

TEST_F(CoreStart, RefusalsAreLoggedAndReturned) {
  const struct {
    std::string path;
    std::string outcome;
  } cases[] = {
      {"testcore.exe", "core path must be absolute"},
      {dir_.CoreText() + "-missing",
       "core path is not accessible: " + dir_.CoreText() + "-missing (" + OsError(ERROR_FILE_NOT_FOUND) + ")"},
      {dir_.Path().string() + "\\..\\x\\testcore.exe", "core path must not contain '..'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core_.StartCore(c.path, "x", std::nullopt), Unexpected(c.outcome));
    EXPECT_TRUE(LogHas(c.outcome)) << c.outcome;
  }
}

// Launch inputs that cannot be used are refused before the running core is
// touched: it keeps running and stays recorded.
TEST_F(CoreStart, RefusedLaunchInputsLeaveTheRunningCoreRunning) {
  dir_.Script(dir_.ReportCommand("running.txt") + "wait\n");
  ASSERT_TRUE(Succeeded(Start()));
  win::UniqueHandle running = OpenCore(dir_.Report("running.txt"));
  const struct {
    std::string arg;
    std::optional<std::string> home_dir;
    std::string outcome;
  } cases[] = {
      {std::string("a\0b", 3), std::nullopt, "nul byte found in provided data"},
      {"x", std::string("C:\\\0", 4), "nul byte found in provided data"},
      {std::string(40000, 'a'), std::nullopt, OsError(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Start(c.arg, c.home_dir), Unexpected(c.outcome));
    EXPECT_TRUE(LogHas(c.outcome)) << c.outcome;
  }
  EXPECT_EQ(::WaitForSingleObject(running.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(core_.CoreRecorded());
}

TEST_F(CoreStart, AFileOpenForWritingIsASharingViolation) {
  win::UniqueFile writer(::CreateFileW(dir_.Core().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  EXPECT_EQ(Start(), Unexpected("Failed to open file: " + OsError(ERROR_SHARING_VIOLATION)));
}

TEST_F(CoreStart, ProtectedEntriesMatchInTheirResolvedForm) {
  std::wstring written = dir_.Path().wstring();
  for (auto& c : written) c = c == L'\\' ? L'/' : static_cast<wchar_t>(::towupper(c));
  ScopedVariable variants(L"HELPER_ALLOWED_CORE_DIR", L" C:\\does-not-exist ; " + written + L"/ ;");
  dir_.Script("exit 0\n");
  EXPECT_TRUE(Succeeded(Start()));

  std::filesystem::create_directory(dir_.Path() / "sub");
  std::filesystem::copy_file(dir_.Core(), dir_.Path() / "sub" / "testcore.exe");
  std::string sub = ToUtf8Lossy((dir_.Path() / "sub" / "testcore.exe").wstring());
  const auto outside = core_.StartCore(sub, "x", std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("core path is outside the protected directory: \\\\?\\")) << outside.error();
  EXPECT_TRUE(outside.error().ends_with("\\sub")) << outside.error();

  // A directory inside the protected directory passes the policy; opening it as the image fails.
  std::string as_dir = ToUtf8Lossy((dir_.Path() / "sub").wstring());
  ScopedVariable parent(L"HELPER_ALLOWED_CORE_DIR", dir_.Path().wstring());
  const auto not_a_file = core_.StartCore(as_dir, "x", std::nullopt);
  ASSERT_FALSE(not_a_file);
  EXPECT_TRUE(not_a_file.error().starts_with("Failed to open file: ")) << not_a_file.error();
}

// A core whose main thread cannot be resumed would be recorded while it never
// runs: it is ended instead, nothing is recorded, and the start fails with the
// error's text, as when the creation fails (the previous core is gone then).
TEST_F(CoreStart, ACoreThatCannotBeResumedIsEndedAndNotRecorded) {
  dir_.Script(dir_.ReportCommand("previous.txt") + "wait\n");
  ASSERT_TRUE(Succeeded(Start()));
  win::UniqueHandle previous = OpenCore(dir_.Report("previous.txt"));
  const ThreadResumer refuse = [](HANDLE) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  };
  EXPECT_EQ(core_.StartCore(dir_.CoreText(), "x", std::nullopt, {.resume = refuse}),
            Unexpected(OsError(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(LogHas(OsError(ERROR_ACCESS_DENIED)));
  EXPECT_FALSE(core_.CoreRecorded());
  EXPECT_EQ(::WaitForSingleObject(previous.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(RunningCores(), 0) << "the suspended core was ended";
}

// A core whose folder others may change is refused like any other start:
// before the running core is touched, the text logged and returned, and the
// core file let go. Wine reports one default descriptor for every file, so
// the refusing descriptor comes through the reader seam.
TEST_F(CoreStart, ACoreFolderOthersMayChangeIsRefusedBeforeTheRunningCoreIsTouched) {
  dir_.Script(dir_.ReportCommand("running.txt") + "wait\n");
  ASSERT_TRUE(Succeeded(Start()));
  win::UniqueHandle running = OpenCore(dir_.Report("running.txt"));

  const StartHooks users_may_delete{.security = [](HANDLE item) -> Expected<ObjectSecurity> {
    auto security = ReadSecurity(item);
    if (security && security->dacl) security->dacl->push_back({AceKind::kAllow, 0, 0x10000, "S-1-5-32-545"});
    return security;
  }};
  const auto refused = core_.StartCore(dir_.CoreText(), "x", std::nullopt, users_may_delete);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("core path is not protected: BUILTIN\\Users (S-1-5-32-545) may delete \\\\?\\"))
      << refused.error();
  EXPECT_TRUE(LogHas(refused.error()));
  EXPECT_EQ(::WaitForSingleObject(running.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(core_.CoreRecorded());
  // Once the running core (whose image the system protects) is gone, nothing
  // holds the file.
  core_.StopCore();
  win::UniqueFile writer(::CreateFileW(dir_.Core().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(writer) << "the refused start still holds the core file";
}

// The core inherits its standard streams and nothing else the helper holds.
TEST_F(CoreStart, AnInheritableHandleOfTheHelperDoesNotReachTheCore) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  win::UniqueHandle stray(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(stray);
  dir_.Script(dir_.ReportCommand("handles.txt") + "wait\n");
  ASSERT_TRUE(Succeeded(Start()));
  win::UniqueHandle core(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, std::stoul(dir_.Report("handles.txt").at("pid"))));
  ASSERT_TRUE(core);
  EXPECT_FALSE(ChildHas(core.get(), stray.get()))
      << "the core inherited a handle that is not one of its standard streams";
}

// Before its main thread runs, the created core must be seen to run the file
// that was checked and hashed; a core that runs another file (here as the
// image query reports it) is ended, nothing is recorded, and the checked
// file is let go.
TEST_F(CoreStart, ACoreThatDoesNotRunTheCheckedFileIsEnded) {
  dir_.Script("wait\n");
  const StartHooks elsewhere{.process_image = [](HANDLE) -> Expected<ProcessImage> {
    return ProcessImage{L"C:\\elsewhere\\core.exe", FileIdentity{.volume = 7}};
  }};
  const auto refused = core_.StartCore(dir_.CoreText(), "x", std::nullopt, elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("The core process runs C:\\elsewhere\\core.exe, not the checked core file \\\\?\\"))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with("\\testcore.exe; the core process was ended")) << refused.error();
  EXPECT_TRUE(LogHas(refused.error()));
  EXPECT_FALSE(core_.CoreRecorded());
  EXPECT_EQ(RunningCores(), 0);
  win::UniqueFile writer(::CreateFileW(dir_.Core().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(writer) << "the checked file is still held";
}

// The service stop's cleanup ends the running core, and from then on every
// start is refused before anything else is looked at, a path the policy
// would refuse included.
TEST_F(CoreStart, OnceTheServiceIsStoppingEveryStartIsRefused) {
  dir_.Script(dir_.ReportCommand("running.txt") + "wait\n");
  ASSERT_TRUE(Succeeded(Start()));
  win::UniqueHandle running = OpenCore(dir_.Report("running.txt"));
  core_.StopForServiceStop();
  EXPECT_EQ(::WaitForSingleObject(running.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(running.get()), 1u);

  for (const std::string& path : {dir_.CoreText(), std::string("testcore.exe")}) {
    EXPECT_EQ(core_.StartCore(path, "x", std::nullopt), Unexpected(std::string(kServiceStoppingText))) << path;
    EXPECT_EQ(GetActivityLog().Copy().back(), kServiceStoppingText);
  }
  EXPECT_FALSE(core_.CoreRecorded());
  EXPECT_EQ(RunningCores(), 0);
}

// The service stop begins while a start is launching its core (between the
// process creation and the resume of its main thread, with the start lock
// and the slot's lock held). The cleanup waits for that start, which records
// its core, and then stops it: no core outlives the cleanup. (The moment
// between a start's check under the start lock and its taking the slot's
// lock has no seam; the end-to-end start/stop races cover it.)
struct StopDuringLaunch {
  static inline CoreSupervisor* core = nullptr;
  static inline std::thread stopper;
  static inline bool mark_seen = false;

  static DWORD Resume(HANDLE thread) {
    stopper = std::thread([] { core->StopForServiceStop(); });
    // The stopping mark is set before the cleanup waits for the start lock;
    // a start refused on entry shows it.
    mark_seen = Eventually(
        [] {
          return core->StartCore("testcore.exe", "x", std::nullopt) == Unexpected(std::string(kServiceStoppingText));
        },
        wait::kEffect);
    return ::ResumeThread(thread);
  }
};

TEST_F(CoreStart, TheServiceStopWaitsForALaunchingStartAndStopsItsCore) {
  dir_.Script("wait\n");
  StopDuringLaunch::core = &core_;
  EXPECT_TRUE(
      Succeeded(StartCoreDespiteWine(core_, dir_.CoreText(), "x", std::nullopt, {.resume = StopDuringLaunch::Resume})));
  ASSERT_TRUE(StopDuringLaunch::stopper.joinable());
  StopDuringLaunch::stopper.join();
  EXPECT_TRUE(StopDuringLaunch::mark_seen);
  EXPECT_FALSE(core_.CoreRecorded());
  EXPECT_EQ(RunningCores(), 0) << "the launched core was stopped by the cleanup";
}

}  // namespace
}  // namespace trembit::helper::ops
