#include <trembit/flutter/view_controller.h>

#include <vector>

namespace trembit::flutter {
namespace {

FlutterDesktopEngineRef CreateEngine(const DartProject& project) {
  std::vector<const char*> argv;
  argv.reserve(project.entrypoint_arguments.size());
  for (const std::string& argument : project.entrypoint_arguments) argv.push_back(argument.c_str());

  FlutterDesktopEngineProperties properties{};
  properties.assets_path = project.assets_path.c_str();
  properties.icu_data_path = project.icu_data_path.c_str();
  properties.aot_library_path = project.aot_library_path.c_str();
  properties.dart_entrypoint = project.entrypoint.c_str();
  properties.dart_entrypoint_argc = static_cast<int>(argv.size());
  properties.dart_entrypoint_argv = argv.empty() ? nullptr : argv.data();
  for (size_t i = 0; i < project.options.size(); ++i) properties.options[i] = project.options[i];
  // The engine copies what it keeps; argv may go when this returns.
  return FlutterDesktopEngineCreate(&properties);
}

}  // namespace

FlutterViewController::FlutterViewController(int width, int height, const DartProject& project) {
  FlutterDesktopEngineRef engine = CreateEngine(project);
  if (!engine) return;
  // The engine belongs to the controller creation from here on: when it fails,
  // it has destroyed the engine itself, so the engine is not touched again.
  controller_ = FlutterDesktopViewControllerCreate(width, height, engine);
  if (!controller_) return;
  engine_ = engine;
  view_ = FlutterDesktopViewControllerGetView(controller_);
}

FlutterViewController::~FlutterViewController() {
  if (controller_) FlutterDesktopViewControllerDestroy(controller_);
}

FlutterDesktopMessengerRef FlutterViewController::messenger() const {
  return engine_ ? FlutterDesktopEngineGetMessenger(engine_) : nullptr;
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                                       LPARAM lparam) {
  if (!controller_) return std::nullopt;
  LRESULT result = 0;
  if (FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, window, message, wparam, lparam, &result)) {
    return result;
  }
  return std::nullopt;
}

void FlutterViewController::ForceRedraw() {
  if (controller_) FlutterDesktopViewControllerForceRedraw(controller_);
}

void FlutterViewController::ReloadSystemFonts() {
  if (engine_) FlutterDesktopEngineReloadSystemFonts(engine_);
}

void FlutterViewController::SetNextFrameCallback(FlutterDesktopOnNextFrameCallback callback, void* user_data) {
  if (engine_) FlutterDesktopEngineSetNextFrameCallback(engine_, callback, user_data);
}

}  // namespace trembit::flutter
