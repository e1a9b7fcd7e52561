#pragma once
// Owner of one engine view controller: creating it starts the engine with a
// view of the given size; destroying it ends view and engine.
#include <trembit/flutter/dart_project.h>
#include <trembit/flutter/engine_api.h>

#include <optional>

namespace trembit::flutter {

class FlutterViewController {
 public:
  // On failure engine() and view() are null afterwards.
  FlutterViewController(int width, int height, const DartProject& project);
  ~FlutterViewController();
  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  FlutterDesktopEngineRef engine() const { return engine_; }
  FlutterDesktopViewRef view() const { return view_; }
  HWND view_window() const { return view_ ? FlutterDesktopViewGetHWND(view_) : nullptr; }
  FlutterDesktopMessengerRef messenger() const;

  // The result to return when the engine handled the message, else nothing.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void ForceRedraw();
  void ReloadSystemFonts();
  void SetNextFrameCallback(FlutterDesktopOnNextFrameCallback callback, void* user_data);

 private:
  FlutterDesktopViewControllerRef controller_ = nullptr;
  FlutterDesktopEngineRef engine_ = nullptr;  // owned by controller_ once it exists
  FlutterDesktopViewRef view_ = nullptr;
};

}  // namespace trembit::flutter
