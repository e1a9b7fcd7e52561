#include <gtest/gtest.h>

#include <vector>

#include "service/windows/control_handler.h"
#include "service/windows/status_report.h"

namespace trembit::helper {
namespace {

// What the control manager must be told for one report; unnamed fields are 0.
struct ReportRow {
  StatusReport report;
  DWORD state;
  DWORD accepted = 0;
  DWORD win32_exit = 0;
  DWORD specific_exit = 0;
  DWORD checkpoint = 0;
  DWORD wait_hint = 0;
};

TEST(StatusReportTest, EveryReportMatchesItsRow) {
  const ReportRow rows[] = {
      {.report = StatusReport::kStartPending, .state = SERVICE_START_PENDING, .wait_hint = 5000},
      {.report = StatusReport::kRunning, .state = SERVICE_RUNNING, .accepted = SERVICE_ACCEPT_STOP},
      {.report = StatusReport::kStoppedAfterStop, .state = SERVICE_STOPPED},
      {.report = StatusReport::kStoppedAfterFailure,
       .state = SERVICE_STOPPED,
       .win32_exit = ERROR_SERVICE_SPECIFIC_ERROR,
       .specific_exit = 1},
  };
  for (const ReportRow& row : rows) {
    const SERVICE_STATUS s = MakeStatus(row.report);
    SCOPED_TRACE(static_cast<int>(row.report));
    EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(s.dwCurrentState, row.state);
    EXPECT_EQ(s.dwControlsAccepted, row.accepted);
    EXPECT_EQ(s.dwWin32ExitCode, row.win32_exit);
    EXPECT_EQ(s.dwServiceSpecificExitCode, row.specific_exit);
    EXPECT_EQ(s.dwCheckPoint, row.checkpoint);
    EXPECT_EQ(s.dwWaitHint, row.wait_hint);
  }
  const SERVICE_STATUS pending = MakeStopPendingStatus();
  EXPECT_EQ(pending.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_EQ(pending.dwControlsAccepted, 0u);
  EXPECT_EQ(pending.dwCheckPoint, 1u);
  EXPECT_EQ(pending.dwWaitHint, 10000u);
}

// Records what the handler would send to the control manager.
class ControlHandlerTest : public ::testing::Test {
 protected:
  ControlHandler handler_{slot_,
                          [this](SERVICE_STATUS_HANDLE h, const SERVICE_STATUS& s) {
                            sent_.emplace_back(h, s.dwCurrentState);
                            return true;
                          },
                          [this] { ++stops_; }};
  StatusHandleSlot slot_;
  std::vector<std::pair<SERVICE_STATUS_HANDLE, DWORD>> sent_;
  int stops_ = 0;
};

const auto kHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x1234);

TEST_F(ControlHandlerTest, OnlyTheFirstStopReportsAndRaises) {
  slot_.SetOnce(kHandle);
  EXPECT_EQ(handler_.Handle(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(handler_.Handle(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, kHandle);
  EXPECT_EQ(sent_[0].second, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_EQ(stops_, 1);
}

// A "helper.stop_service" stop takes the service from running to stopped
// without a stop-pending report; a Stop control that follows it (even one
// that arrives after the stopped report) must not send one.
TEST_F(ControlHandlerTest, AStopControlAfterAStopRequestChangesNothing) {
  slot_.SetOnce(kHandle);
  handler_.StopFromRequest();
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(handler_.Handle(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(stops_, 1);
}

TEST_F(ControlHandlerTest, StopBeforeRegistrationRaisesWithoutReport) {
  EXPECT_EQ(handler_.Handle(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(stops_, 1);
}

TEST_F(ControlHandlerTest, OtherControlsChangeNothing) {
  slot_.SetOnce(kHandle);
  const std::pair<DWORD, DWORD> cases[] = {
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR},
      {SERVICE_CONTROL_SHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_PRESHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_POWEREVENT, ERROR_CALL_NOT_IMPLEMENTED},
      {128, ERROR_CALL_NOT_IMPLEMENTED},
      {255, ERROR_CALL_NOT_IMPLEMENTED},
  };
  for (const auto& [control, result] : cases) EXPECT_EQ(handler_.Handle(control), result) << control;
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(stops_, 0);
}

TEST(StatusHandleSlotTest, KeepsTheFirstHandle) {
  StatusHandleSlot slot;
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_EQ(slot.SetOnce(kHandle), kHandle);
  EXPECT_EQ(slot.SetOnce(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x9999)), kHandle);
  EXPECT_EQ(slot.Get(), kHandle);
}

}  // namespace
}  // namespace trembit::helper
