// The core's creation attributes over a real process under Wine, which (as
// Windows 10 and later) takes PROC_THREAD_ATTRIBUTE_JOB_LIST and honours
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
#include "ops/win/launch_attributes.h"

#include <gtest/gtest.h>

#include "ops/win/core_fixture.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT

TEST(LaunchAttributes, TheChildIsCreatedInTheJobAndInheritsOnlyTheListedHandles) {
  CoreDirectory dir;
  win::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  win::UniqueHandle listed(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  win::UniqueHandle stray(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(job && listed && stray);

  auto attributes = LaunchAttributes::Make(job.get(), {listed.get()});
  ASSERT_TRUE(attributes) << attributes.error();
  EXPECT_TRUE(attributes->JobTaken()) << "the system has no PROC_THREAD_ATTRIBUTE_JOB_LIST";
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes->List();
  PROCESS_INFORMATION info{};
  std::wstring command = L"\"" + dir.Core().wstring() + L"\"";
  ASSERT_TRUE(::CreateProcessW(dir.Core().c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                               &info));
  win::UniqueHandle process(info.hProcess);
  win::UniqueHandle thread(info.hThread);

  BOOL in_job = FALSE;
  EXPECT_TRUE(::IsProcessInJob(process.get(), job.get(), &in_job));
  EXPECT_TRUE(in_job) << "in its job before anyone assigned it";
  EXPECT_TRUE(ChildHas(process.get(), listed.get()));
  EXPECT_FALSE(ChildHas(process.get(), stray.get())) << "an inheritable handle outside the list reached the child";
  ::TerminateProcess(process.get(), 1);
  ::WaitForSingleObject(process.get(), static_cast<DWORD>(wait::kExit.count()));
}

}  // namespace
}  // namespace trembit::helper::ops
