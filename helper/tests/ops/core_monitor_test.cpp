// The development variant's core monitor ends the helper process once its
// core has exited. Each case runs in a child process of its own (death test).
#include <gtest/gtest.h>

#include <cstdio>

#include "ops/core_fixture.h"
#include "ops/core_slot.h"
#include "ops/core_start.h"
#include "ops/core_supervision.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT

// Writes the activity log's last two lines to standard error as the helper ends.
void print_last_lines(unsigned) {
  auto lines = activity_log().copy();
  for (std::size_t i = lines.size() >= 2 ? lines.size() - 2 : 0; i < lines.size(); ++i) {
    std::fprintf(stderr, "[%s]\n", lines[i].c_str());
  }
  std::fflush(stderr);
}

void run_development_helper() {
  set_helper_exit_observer(print_last_lines);
  ScopedVariable dev(L"HELPER_SERVICE_NAME", L"TrembitHelperServiceDev");
  CoreDirectory dir;
  ScopedVariable allowed(L"HELPER_ALLOWED_CORE_DIR", dir.path().wstring());

  // A stopped core: the monitor notices the empty slot and ends, the helper runs on.
  dir.script("wait\n");
  if (!start_core(dir.core_text(), "x", std::nullopt)) std::exit(10);
  (void)stop_core();
  ::Sleep(1200);

  // The next start starts a new monitor, which sees this core exit with code 3.
  dir.script("exit 3\n");
  if (!start_core(dir.core_text(), "x", std::nullopt)) std::exit(11);
  ::Sleep(15000);
  std::exit(12);  // the monitor did not end the process
}

TEST(CoreMonitorDeathTest, DevelopmentHelperEndsAfterItsCoreExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_development_helper(), ::testing::ExitedWithCode(0),
              "\\[Core process exited: exit code: 3\\]\n\\[Dev helper service exiting after core exit\\]");
}

}  // namespace
}  // namespace trembit::helper::ops
