#pragma once
// The main window: a Win32Window whose content is the UI engine's view. It
// offers every top-level message to the engine first, reloads fonts when the
// system's fonts change, and turns WM_PASTE (to itself or to the view) into
// one "paste" call on the "clipboard_ext" channel.
#include <trembit/flutter/dart_project.h>
#include <trembit/flutter/method_channel.h>
#include <trembit/flutter/view_controller.h>

#include <memory>

#include "win/win32_window.h"

namespace trembit::shell {

inline constexpr wchar_t kViewOwnerProperty[] = L"TrembitFlutterWindow";
inline constexpr char kClipboardChannel[] = "clipboard_ext";
inline constexpr char kPasteMethod[] = "paste";

class FlutterWindow : public Win32Window {
 public:
  explicit FlutterWindow(const flutter::DartProject& project);
  ~FlutterWindow() override;

  void ForwardPaste();

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnCreated() override;
  void OnDestroying() override;

 private:
  static LRESULT CALLBACK ViewWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  void HookViewWindow(HWND view);
  void UnhookViewWindow();

  flutter::DartProject project_;
  std::unique_ptr<flutter::FlutterViewController> view_controller_;
  std::unique_ptr<flutter::MethodChannel> clipboard_channel_;
  HWND subclassed_view_ = nullptr;
  WNDPROC previous_view_procedure_ = nullptr;
};

}  // namespace trembit::shell
