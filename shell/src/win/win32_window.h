#pragma once
// The shell's top-level window: owns the native window and its class, hands a
// second start over to a running instance, places itself by the monitor's DPI,
// keeps one content child filling its client area, and ends the message loop
// when it is destroyed.
#include <windows.h>

#include <optional>
#include <string>

#include "win/app_link_delivery.h"
#include "win/single_instance_lock.h"

namespace trembit::shell {

inline constexpr wchar_t kWindowClassName[] = L"TREMBIT_RUNNER_WIN32_WINDOW";

struct Point {
  int x;
  int y;
};
struct Size {
  int width;
  int height;
};

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // True when the window exists and OnCreated succeeded. With the check
  // wanted and a running instance found that took this start's arguments in,
  // activates that one instead, sets handed_over() and returns false. A
  // running window that is gone (it was closing), dying or not answering is
  // no hand-over: the start waits for its process to end (bounded) and looks
  // again, and shows a window of its own with its arguments when none takes
  // them. With the check wanted, the find, the hand-over and the creation run
  // under the single-instance lock; a start that could not have the lock
  // waits for it as long as its holder lives, handing over to a window as
  // soon as one takes its arguments.
  bool CreateNativeWindow(const std::wstring& title, Point origin, Size size, bool single_instance_check);
  void DestroyNativeWindow();
  void SetExitOnDestroy(bool exit_on_destroy) { exit_on_destroy_ = exit_on_destroy; }
  bool handed_over() const { return handed_over_; }
  HWND window_handle() const { return window_; }

  static LRESULT CALLBACK WindowClassProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual bool OnCreated() { return true; }
  virtual void OnDestroying() {}

  void AttachContent(HWND content);
  RECT ClientArea() const;

 private:
  // Brings a running window that took this start's arguments to the front,
  // without waiting on it.
  static void Activate(HWND running);
  // The single-instance lock; when another holds it past the first wait,
  // hands over to a window that appears meanwhile (then handed_over_ is set
  // and the result holds nothing). `delivery` keeps what was sent to which
  // window, so that a link sent meanwhile is not sent again unasked.
  SingleInstanceLock WaitForStartLock(const std::wstring& title, std::optional<AppLinkDelivery>& delivery);
  // Under the lock: hands over to the running window, if one takes this
  // start's arguments.
  static bool HandOverToRunningInstance(const std::wstring& title, std::optional<AppLinkDelivery>& delivery);
  void FitContentToClientArea();

  bool exit_on_destroy_ = false;
  bool handed_over_ = false;
  HWND window_ = nullptr;
  HWND content_ = nullptr;
  // WM_COPYDATA messages this window took in: the hand-over's receipt.
  LRESULT app_links_received_ = 0;
};

}  // namespace trembit::shell
