#include "win/win32_window.h"

#include <trembit/flutter/engine_api.h>
#include <trembit/flutter/plugin_api.h>

#include "logic/placement.h"
#include "trembit/win/owners.h"
#include "win/app_link_filter.h"
#include "win/escaped_exception.h"
#include "win/window_theme.h"

namespace trembit::shell {
namespace {

constexpr int kIconResourceId = 101;
// How long a start waits for another start's find-or-create before it also
// looks for that start's window while it waits on.
constexpr DWORD kSingleInstanceWaitMs = 5000;
// How often a start that waits for another start's lock looks for its window.
constexpr DWORD kStartLockPollMs = 250;
// How many running windows a start tries to hand over to before it gives up
// looking and creates its own: each one after the first was found because
// the one before was closing, or its process ended.
constexpr int kHandOverAttempts = 3;

// Process-wide: live Win32Window objects and whether the class is registered.
int g_live_windows = 0;
bool& ClassRegistered() {
  static bool registered = false;
  return registered;
}

void RegisterWindowClass() {
  WNDCLASSW window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = Win32Window::WindowClassProcedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kIconResourceId));
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClassName;
  // A failed registration shows up as a failed CreateWindowExW.
  ::RegisterClassW(&window_class);
  ClassRegistered() = true;
}

void EnableNonClientScaling(HWND window) {
  win::UniqueModule user32(::LoadLibraryA("User32.dll"));
  if (!user32) return;
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableNonClientDpiScalingFn>(
      reinterpret_cast<void*>(::GetProcAddress(user32.get(), "EnableNonClientDpiScaling")));
  if (enable) enable(window);
}

// The show command that brings a running window back as it was: a minimized
// one restored, a maximized one maximized, any other (a hidden one) normal.
int RestoreCommandFor(UINT show_cmd) {
  if (show_cmd == SW_SHOWMINIMIZED) return SW_RESTORE;
  if (show_cmd == SW_SHOWMAXIMIZED) return SW_SHOWMAXIMIZED;
  return SW_SHOWNORMAL;
}

bool IsResumeEvent(WPARAM event) {
  return event == PBT_APMRESUMECRITICAL || event == PBT_APMRESUMESUSPEND || event == PBT_APMRESUMEAUTOMATIC;
}

}  // namespace

Win32Window::Win32Window() {
  ++g_live_windows;
}

Win32Window::~Win32Window() {
  --g_live_windows;
  DestroyNativeWindow();
}

void Win32Window::Activate(HWND running) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ::GetWindowPlacement(running, &placement);
  // ShowWindow and SetWindowPos towards another thread's window wait until
  // that thread has done them, forever for a hung one: both are only posted.
  ::ShowWindowAsync(running, RestoreCommandFor(placement.showCmd));
  ::SetWindowPos(running, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW | SWP_ASYNCWINDOWPOS);
  if (!::IsHungAppWindow(running)) ::SetForegroundWindow(running);
}

SingleInstanceLock Win32Window::WaitForStartLock(const std::wstring& title, std::optional<AppLinkDelivery>& delivery) {
  SingleInstanceLock lock = SingleInstanceLock::Acquire(kSingleInstanceWaitMs);
  // Another start holds the lock: it is about to show its window (a slow
  // start takes longer than the first wait). Making a second window now
  // would break the single instance; so look for that window, and wait for
  // the lock as long as its holder lives (a holder that dies leaves it
  // abandoned, which ends the wait).
  while (lock.TimedOut()) {
    if (HWND running = ::FindWindowW(kWindowClassName, title.c_str())) {
      if (!delivery || delivery->window() != running) delivery.emplace(running);
      if (delivery->Deliver(0) == HandOverOutcome::kDelivered) {
        Activate(running);
        handed_over_ = true;
        return {};
      }
    }
    lock = SingleInstanceLock::Acquire(kStartLockPollMs);
  }
  return lock;
}

bool Win32Window::HandOverToRunningInstance(const std::wstring& title, std::optional<AppLinkDelivery>& delivery) {
  for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
    HWND running = ::FindWindowW(kWindowClassName, title.c_str());
    if (!running) return false;
    // A link sent to this window while the start waited for the lock may
    // still arrive: its delivery goes on from there rather than send again.
    if (!delivery || delivery->window() != running) delivery.emplace(running);
    switch (delivery->Deliver(kRunningInstanceWaitMs)) {
      case HandOverOutcome::kDelivered:
        Activate(running);
        return true;
      case HandOverOutcome::kGone:
      case HandOverOutcome::kEnded:
        // It was closing: find or create once more, as a start a moment later would.
        break;
      case HandOverOutcome::kDying:
        // Its process is writing its crash dump; the window goes with it.
        // One that outlives the wait is no running instance either.
        if (!delivery->WaitForProcessEnd(kRunningInstanceWaitMs)) return false;
        break;
      case HandOverOutcome::kUnanswered:
        // Hung for the whole wait: this start's arguments go to a window of its own.
        return false;
    }
  }
  return false;
}

bool Win32Window::CreateNativeWindow(const std::wstring& title, Point origin, Size size, bool single_instance_check) {
  // Held from the single-instance check until this start's window exists or
  // the running one took the start's arguments, never across the engine start.
  SingleInstanceLock lock;
  if (single_instance_check) {
    std::optional<AppLinkDelivery> delivery;
    lock = WaitForStartLock(title, delivery);
    if (handed_over_) return false;
    if (HandOverToRunningInstance(title, delivery)) {
      handed_over_ = true;
      return false;
    }
  }
  DestroyNativeWindow();
  if (!ClassRegistered()) RegisterWindowClass();

  const HMONITOR monitor = ::MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  const Placement physical =
      ScaleToDpi({origin.x, origin.y, size.width, size.height}, FlutterDesktopGetDpiForMonitor(monitor));
  // Not WS_VISIBLE: the UI shows the window once it has something to show.
  HWND window = ::CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, physical.x, physical.y,
                                  physical.width, physical.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  // From here on FindWindowW finds this window: a later start hands over to it.
  lock.Release();
  if (!window) return false;
  AcceptAppLinksFromLowerIntegrity(window);
  ApplySystemTheme(window);
  return OnCreated();
}

void Win32Window::DestroyNativeWindow() {
  OnDestroying();
  if (window_) {
    HWND window = window_;
    window_ = nullptr;
    ::DestroyWindow(window);
  }
  if (g_live_windows == 0) {
    ::UnregisterClassW(kWindowClassName, nullptr);
    ClassRegistered() = false;
  }
}

LRESULT CALLBACK Win32Window::WindowClassProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableNonClientScaling(window);
    self->window_ = window;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  if (auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
    // The hand-over's receipt is the window's own business, answered before
    // the engine sees any message.
    if (message == AppLinkReceiptMessage()) return self->app_links_received_ + 1;
    if (message == WM_COPYDATA) ++self->app_links_received_;
    return CallGuarded([&] { return self->HandleMessage(window, message, wparam, lparam); });
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      window_ = nullptr;
      DestroyNativeWindow();
      if (exit_on_destroy_) ::PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      FitContentToClientArea();
      return 0;
    case WM_ACTIVATE:
      if (content_) ::SetFocus(content_);
      return 0;
    case WM_POWERBROADCAST:
      if (IsResumeEvent(wparam)) ::PostMessageW(window, WM_SIZE, SIZE_RESTORED, 0);
      return TRUE;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void Win32Window::AttachContent(HWND content) {
  content_ = content;
  ::SetParent(content, window_);
  FitContentToClientArea();
  ::SetFocus(content);
}

void Win32Window::FitContentToClientArea() {
  if (!content_) return;
  const RECT client = ClientArea();
  ::MoveWindow(content_, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
}

RECT Win32Window::ClientArea() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return client;
}

}  // namespace trembit::shell
