// The priority change over real processes: two copies of testcore.exe under a
// name of their own, so nothing else in the prefix matches.
#include <gtest/gtest.h>

#include "expected_gtest.h"
#include "ops/core_fixture.h"
#include "ops/process_priority.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT

struct Child {
  win::UniqueHandle process;
  DWORD pid = 0;
};

Child run(const fs::path& exe) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
    return {};
  }
  ::CloseHandle(info.hThread);
  return {win::UniqueHandle(info.hProcess), info.dwProcessId};
}

TEST(ProcessPriorityWindows, ChangesEveryProcessOfTheNameAndLogsEach) {
  CoreDirectory dir;
  const std::string name = "prio" + std::to_string(::GetCurrentProcessId()) + ".exe";
  fs::copy_file(dir.core(), dir.path() / name);
  dir.script("wait\n");
  Child first = run(dir.path() / name);
  Child second = run(dir.path() / name);
  ASSERT_TRUE(first.process && second.process);

  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  log_activity("-- priority");
  EXPECT_TRUE(succeeded(set_priority(upper, true)));
  EXPECT_EQ(::GetPriorityClass(first.process.get()), static_cast<DWORD>(ABOVE_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(::GetPriorityClass(second.process.get()), static_cast<DWORD>(ABOVE_NORMAL_PRIORITY_CLASS));
  for (const Child* child : {&first, &second}) {
    EXPECT_TRUE(log_has("Set priority for " + upper + " (PID: " + std::to_string(child->pid) + ") to above normal"));
  }

  EXPECT_TRUE(succeeded(set_priority(name, false)));
  EXPECT_EQ(::GetPriorityClass(first.process.get()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_TRUE(log_has("Set priority for " + name + " (PID: " + std::to_string(first.pid) + ") to normal"));

  EXPECT_EQ(set_priority("no-such-" + name, true), Unexpected("Process no-such-" + name + " not found"));
  for (const Child* child : {&first, &second}) {
    ::TerminateProcess(child->process.get(), 0);
    ::WaitForSingleObject(child->process.get(), 5000);
  }
}

}  // namespace
}  // namespace trembit::helper::ops
