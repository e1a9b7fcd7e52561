// In-process tests of the top-level window: hand-over to a running window,
// the single-instance lock, DPI change, power events, the class lifetime
// and the end of the message loop. They need a display, so the end-to-end
// suite runs this program under its virtual display.
#include <windows.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "trembit/win/owners.h"
#include "win/app_link_delivery.h"
#include "win/single_instance_lock.h"
#include "win/win32_window.h"

namespace trembit::shell {
namespace {

constexpr wchar_t kTitle[] = L"Trembit";

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// A top-level window with a plain child as its content.
class ContentWindow : public Win32Window {
 public:
  HWND content() const { return content_; }

 protected:
  bool OnCreated() override {
    content_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, window_handle(), nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    AttachContent(content_);
    return content_ != nullptr;
  }

 private:
  HWND content_ = nullptr;
};

RECT ChildRect(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Win32Window, HandOverRestoresTheRunningWindowByItsState) {
  struct Case {
    int initial_show;  // -1: never shown
    UINT expected_show_cmd;
  };
  const std::vector<Case> cases = {
      {.initial_show = SW_MINIMIZE, .expected_show_cmd = SW_SHOWNORMAL},
      {.initial_show = SW_MAXIMIZE, .expected_show_cmd = SW_SHOWMAXIMIZED},
      {.initial_show = -1, .expected_show_cmd = SW_SHOWNORMAL},
  };
  for (const Case& c : cases) {
    ContentWindow running;
    ASSERT_TRUE(running.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, false));
    if (c.initial_show >= 0) ShowWindow(running.window_handle(), c.initial_show);
    PumpMessages();

    ContentWindow second;
    EXPECT_FALSE(second.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, true));
    EXPECT_TRUE(second.handed_over());
    EXPECT_EQ(second.window_handle(), nullptr);
    PumpMessages();  // the hand-over only posts its show and position requests
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(running.window_handle(), &placement);
    EXPECT_EQ(placement.showCmd, c.expected_show_cmd) << "initial " << c.initial_show;
    EXPECT_TRUE(IsWindowVisible(running.window_handle()));
  }
}

// A start knows that its link arrived from the running window's receipt:
// the number of WM_COPYDATA messages it took in, plus one, answered before
// anything else sees the message.
TEST(Win32Window, AnswersTheHandOversReceiptWithTheLinksItTookIn) {
  ContentWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, false));
  const HWND hwnd = window.window_handle();
  EXPECT_EQ(SendMessageW(hwnd, AppLinkReceiptMessage(), 0, 0), 1);
  char link[] = "trembit://x\n";
  COPYDATASTRUCT data{0, sizeof(link) - 1, link};
  for (LRESULT expected : {2, 3}) {
    SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    EXPECT_EQ(SendMessageW(hwnd, AppLinkReceiptMessage(), 0, 0), expected);
  }
}

TEST(Win32Window, OnlyTheSameTitleCountsAsARunningInstance) {
  ContentWindow other;
  ASSERT_TRUE(other.CreateNativeWindow(L"Trembit Settings", {10, 10}, {400, 300}, false));
  ContentWindow main;
  EXPECT_TRUE(main.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, true));
  EXPECT_FALSE(main.handed_over());
  ContentWindow restart;
  EXPECT_TRUE(restart.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, false));
  EXPECT_NE(restart.window_handle(), main.window_handle());
}

// Whether a start on another thread could take the single-instance lock now.
bool InstanceLockFreeForOthers() {
  bool free = false;
  std::thread([&free] {
    win::UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kSingleInstanceMutexName));
    if (!mutex) {
      free = true;  // nobody holds a handle, so nobody holds the lock
      return;
    }
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    free = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (free) ReleaseMutex(mutex.get());
  }).join();
  return free;
}

// Looks at the lock while its native window is being created (WM_CREATE,
// inside CreateWindowExW) and while it is being set up (OnCreated).
class LockProbeWindow : public Win32Window {
 public:
  explicit LockProbeWindow(bool created_ok) : created_ok_(created_ok) {}
  bool free_during_creation = false;
  bool free_while_set_up = false;

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_CREATE) free_during_creation = InstanceLockFreeForOthers();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
  }
  bool OnCreated() override {
    free_while_set_up = InstanceLockFreeForOthers();
    return created_ok_;
  }

 private:
  bool created_ok_;
};

// The lock spans the check and the creation of the window, and is let go as
// soon as the window exists: a later start finds it from then on, and a slow
// set-up (the engine's start) keeps nobody waiting.
TEST(Win32Window, SingleInstanceLockSpansTheFindAndTheCreationOnly) {
  struct Case {
    bool check;
    bool created_ok;
    bool free_during_creation;
  };
  const std::vector<Case> cases = {
      {.check = true, .created_ok = true, .free_during_creation = false},
      {.check = true, .created_ok = false, .free_during_creation = false},
      {.check = false, .created_ok = true, .free_during_creation = true},
  };
  for (const Case& c : cases) {
    LockProbeWindow window(c.created_ok);
    EXPECT_EQ(window.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, c.check), c.created_ok);
    EXPECT_EQ(window.free_during_creation, c.free_during_creation) << c.check << c.created_ok;
    EXPECT_TRUE(window.free_while_set_up) << c.check << c.created_ok;
    EXPECT_TRUE(InstanceLockFreeForOthers()) << c.check << c.created_ok;
  }
}

TEST(Win32Window, DpiChangeTakesTheSuggestedRectangle) {
  ContentWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, false));
  RECT suggested{37, 41, 37 + 777, 41 + 555};
  EXPECT_EQ(
      SendMessageW(window.window_handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)),
      0);
  RECT actual{};
  GetWindowRect(window.window_handle(), &actual);
  EXPECT_TRUE(actual == suggested) << actual.left << "," << actual.top << "," << actual.right << "," << actual.bottom;
}

TEST(Win32Window, ResumeEventsLayOutTheContentAgainOthersDoNothing) {
  struct Case {
    WPARAM event;
    bool relayout;
  };
  const std::vector<Case> cases = {
      {.event = PBT_APMRESUMECRITICAL, .relayout = true},     {.event = PBT_APMRESUMESUSPEND, .relayout = true},
      {.event = PBT_APMRESUMEAUTOMATIC, .relayout = true},    {.event = PBT_APMSUSPEND, .relayout = false},
      {.event = PBT_APMPOWERSTATUSCHANGE, .relayout = false},
  };
  ContentWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, false));
  RECT client{};
  GetClientRect(window.window_handle(), &client);
  ASSERT_TRUE(ChildRect(window.content()) == client);
  const RECT shrunk{0, 0, 10, 10};
  for (const Case& c : cases) {
    MoveWindow(window.content(), 0, 0, 10, 10, FALSE);
    EXPECT_EQ(SendMessageW(window.window_handle(), WM_POWERBROADCAST, c.event, 0), TRUE);
    PumpMessages();
    EXPECT_TRUE(ChildRect(window.content()) == (c.relayout ? client : shrunk)) << c.event;
  }
}

TEST(Win32Window, DestroyEndsTheLoopAndTheLastWindowUnregistersTheClass) {
  WNDCLASSW info{};
  {
    ContentWindow window;
    ASSERT_TRUE(window.CreateNativeWindow(kTitle, {10, 10}, {400, 300}, false));
    window.SetExitOnDestroy(true);
    EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info));
    DestroyWindow(window.window_handle());
    EXPECT_EQ(window.window_handle(), nullptr);
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // The object still lives, so the class stays registered.
    EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info));
  }
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info));
}

}  // namespace
}  // namespace trembit::shell
