// The development variant's core monitor ends the helper process once its
// core has exited. Each case runs in a child process of its own (death test).
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "ops/win/core_fixture.h"
#include "ops/win/core_supervisor.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT

// Writes the activity log's last two lines to standard error as the helper ends.
void PrintLastLines(unsigned) {
  auto lines = GetActivityLog().Copy();
  for (std::size_t i = lines.size() >= 2 ? lines.size() - 2 : 0; i < lines.size(); ++i) {
    std::fprintf(stderr, "[%s]\n", lines[i].c_str());
  }
  std::fflush(stderr);
}

void RunDevelopmentHelper() {
  CoreSupervisor core(PrintLastLines);
  ScopedVariable dev(L"HELPER_SERVICE_NAME", L"TrembitHelperServiceDev");
  CoreDirectory dir;
  ScopedVariable allowed(L"HELPER_ALLOWED_CORE_DIR", dir.Path().wstring());

  // A stopped core: the monitor notices the empty slot and ends, the helper runs on.
  dir.Script("wait\n");
  if (!StartCoreDespiteWine(core, dir.CoreText(), "x", std::nullopt)) std::exit(10);
  core.StopCore();
  if (!Eventually([&] { return !core.MonitorRunning(); }, wait::kEffect)) std::exit(11);

  // The next start starts a new monitor, which sees this core exit with code 3
  // and ends the process.
  dir.Script("exit 3\n");
  if (!StartCoreDespiteWine(core, dir.CoreText(), "x", std::nullopt)) std::exit(12);
  std::this_thread::sleep_for(wait::kExit);
  std::exit(13);  // the monitor did not end the process
}

TEST(CoreMonitorDeathTest, DevelopmentHelperEndsAfterItsCoreExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunDevelopmentHelper(), ::testing::ExitedWithCode(0),
              "\\[Core process exited: exit code: 3\\]\n\\[Dev helper service exiting after core exit\\]");
}

}  // namespace
}  // namespace trembit::helper::ops
