// The ways into the crash path, in child processes that die: each ends the
// process with its kind's code, and a second abort waits for the first
// one's dump.
#include <windows.h>
#include <gtest/gtest.h>
#include <standin_engine_extras.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "logic/crash_description.h"
#include "trembit/testing/wait.h"
#include "win/crash_dump.h"
#include "win/crash_dump_fixture.h"
#include "win/escaped_exception.h"

namespace trembit::shell {
namespace {

namespace wait = testing::wait;

// Every way into the crash path, each in a child process that dies of it.
// Without dump folders no dump is written, so each child ends at once, with
// the exception's code or the kind's.
[[gnu::noinline]] void WriteThroughNull() {
  *static_cast<volatile int*>(nullptr) = 1;
}

[[gnu::noinline]] void Throw() {
  throw std::runtime_error("thrown");
}

struct PureBase;
[[gnu::noinline]] void CallVirtual(PureBase& object);
struct PureBase {
  // During the base's constructor the object is a PureBase, so the call
  // reaches the runtime's pure-virtual-call function.
  PureBase() { CallVirtual(*this); }
  virtual ~PureBase() = default;
  virtual void Run() = 0;
};
void CallVirtual(PureBase& object) {
  object.Run();
}
struct PureDerived : PureBase {
  void Run() override {}
};

[[noreturn]] void DieOf(const std::function<void()>& way) {
  ::SetUnhandledExceptionFilter(CrashDumpFilter);
  InstallCrashHandlers(CrashDumpFolders{});
  way();
  std::_Exit(0);
}

int CodeOf(CrashKind kind) {
  return static_cast<int>(CrashKindCode(kind));
}

TEST(CrashHandlersDeathTest, EveryWayInEndsTheProcessWithItsCode) {
  struct Case {
    const char* name;
    std::function<void()> way;
    int code;
  };
  const std::vector<Case> cases = {
      {.name = "access violation", .way = WriteThroughNull, .code = static_cast<int>(EXCEPTION_ACCESS_VIOLATION)},
      // The stand-in engine's unbounded recursion, as the end-to-end tests have it.
      {.name = "stack overflow",
       .way = [] { TrembitStandinCrash("stack"); },
       .code = static_cast<int>(EXCEPTION_STACK_OVERFLOW)},
      {.name = "abort", .way = [] { std::abort(); }, .code = CodeOf(CrashKind::kAbort)},
      {.name = "std::terminate", .way = [] { std::terminate(); }, .code = CodeOf(CrashKind::kTerminate)},
      {.name = "an exception through noexcept",
       // NOLINTNEXTLINE(bugprone-exception-escape): the escape is the way of dying under test
       .way = []() noexcept { Throw(); },
       .code = CodeOf(CrashKind::kTerminate)},
      {.name = "a pure virtual call", .way = [] { PureDerived object; }, .code = CodeOf(CrashKind::kPureCall)},
      // What code built against the C runtime's own pure-call and parameter
      // checks reaches; Wine's runtime calls neither handler, so the test
      // calls what was installed.
      {.name = "the runtime's pure-call handler",
       .way = [] { _set_purecall_handler(nullptr)(); },
       .code = CodeOf(CrashKind::kPureCall)},
      {.name = "the runtime's invalid-parameter handler",
       .way = [] { _get_invalid_parameter_handler()(nullptr, nullptr, nullptr, 0, 0); },
       .code = CodeOf(CrashKind::kInvalidParameter)},
      {.name = "a C++ exception in a window procedure",
       .way =
           [] {
             CallGuarded([]() -> LRESULT {
               Throw();
               return 0;
             });
           },
       .code = CodeOf(CrashKind::kCppException)},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(DieOf(c.way), ::testing::ExitedWithCode(c.code), "") << c.name;
  }
}

TEST(CrashHandlersDeathTest, TheUiThreadKeepsStackForTheCrashPath) {
  const auto guarantee = [] {
    ULONG size = 0;  // 0 asks for the current guarantee and changes nothing
    ::SetThreadStackGuarantee(&size);
    std::_Exit(static_cast<int>(size));
  };
  EXPECT_EXIT(DieOf(guarantee), ::testing::ExitedWithCode(static_cast<int>(kCrashStackGuaranteeBytes)), "");
}

// In a child process with a dump folder: one thread aborts, and once the
// writer has begun that abort's dump (its file exists; the dump takes
// seconds under Wine) the main thread aborts too.
[[noreturn]] void AbortWhileAnAbortIsDumped(const fs::path& folder) {
  ::SetUnhandledExceptionFilter(CrashDumpFilter);
  InstallCrashHandlers(CrashDumpFoldersOfThisUser());
  std::thread([] { std::abort(); }).detach();
  testing::Eventually([&] { return !fs::is_empty(folder); }, wait::kEffect);
  std::abort();
}

// A death test's child process runs the test again, SetUp included, so the
// folder has one name for both; the child empties it before it writes.
class CrashDumpDeathTest : public CrashDump {
 protected:
  void SetUp() override {
    CrashDump::SetUp();
    root_ = fs::temp_directory_path() / L"trembit-crash-death";
    fs::remove_all(root_);
  }
};

// The runtime resets SIGABRT to its default before it calls the handler: a
// second abort would end the process at once (exit code 3), cutting the
// first abort's dump short, unless the handler is set again.
TEST_F(CrashDumpDeathTest, ASecondAbortWaitsForTheFirstOnesDump) {
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", root_.wstring().c_str());
  const fs::path folder = CrashDumpDirectory();
  EXPECT_EXIT(AbortWhileAnAbortIsDumped(folder), ::testing::ExitedWithCode(CodeOf(CrashKind::kAbort)), "");
  EXPECT_EQ(FilesUnder(root_).size(), 1u);
}

}  // namespace
}  // namespace trembit::shell
