#pragma once
// The C functions of the UI engine library (flutter_windows.dll) that the shell
// calls, declared here from what the shell needs of them. The same declarations
// serve the real engine and the stand-in engine of standins/flutter.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#ifdef TREMBIT_FLUTTER_ENGINE_EXPORTS
#define TREMBIT_FLUTTER_API extern "C" __declspec(dllexport)
#else
#define TREMBIT_FLUTTER_API extern "C" __declspec(dllimport)
#endif

struct FlutterDesktopEngine;
struct FlutterDesktopViewController;
struct FlutterDesktopView;
struct FlutterDesktopMessenger;
struct FlutterDesktopPluginRegistrar;

using FlutterDesktopEngineRef = FlutterDesktopEngine*;
using FlutterDesktopViewControllerRef = FlutterDesktopViewController*;
using FlutterDesktopViewRef = FlutterDesktopView*;
using FlutterDesktopMessengerRef = FlutterDesktopMessenger*;
using FlutterDesktopPluginRegistrarRef = FlutterDesktopPluginRegistrar*;

// How the engine is started. Relative paths are resolved by the engine against
// the directory of the executable. The four 32-bit options follow the
// entrypoint arguments; zero is every option's default.
//
// Layout pinned to the engine release named in docs/shell.md (Flutter 3.38):
// there the structure is 56 bytes, the six fields above the options at the same
// offsets, then two 32-bit enumerations: the GPU preference (options[0]) and
// the UI thread policy (options[1]). options[2] and options[3] lie past the end
// of that release's structure, so the engine reads none of their bytes.
namespace trembit::flutter {
// The engine options by position, as the pinned release reads them.
inline constexpr size_t kEngineOptionCount = 4;
inline constexpr size_t kGpuPreferenceOption = 0;
inline constexpr size_t kUiThreadPolicyOption = 1;
// The one option the shell sets (to 2): the fourth, past the end of the
// pinned release's structure, where that release reads nothing.
inline constexpr size_t kShellSetEngineOption = 3;
inline constexpr int32_t kShellSetEngineOptionValue = 2;
}  // namespace trembit::flutter

struct FlutterDesktopEngineProperties {
  const wchar_t* assets_path;
  const wchar_t* icu_data_path;
  const wchar_t* aot_library_path;
  const char* dart_entrypoint;
  int dart_entrypoint_argc;
  const char** dart_entrypoint_argv;
  int32_t options[trembit::flutter::kEngineOptionCount];
};

using FlutterDesktopOnNextFrameCallback = void (*)(void* user_data);

namespace trembit::flutter::pinned {
// The engine release's own structure size; ours may only be longer.
inline constexpr size_t kEnginePropertiesSize = 56;
}  // namespace trembit::flutter::pinned

static_assert(offsetof(FlutterDesktopEngineProperties, assets_path) == 0);
static_assert(offsetof(FlutterDesktopEngineProperties, icu_data_path) == 8);
static_assert(offsetof(FlutterDesktopEngineProperties, aot_library_path) == 16);
static_assert(offsetof(FlutterDesktopEngineProperties, dart_entrypoint) == 24);
static_assert(offsetof(FlutterDesktopEngineProperties, dart_entrypoint_argc) == 32);
static_assert(sizeof(FlutterDesktopEngineProperties::dart_entrypoint_argc) == 4);
static_assert(offsetof(FlutterDesktopEngineProperties, dart_entrypoint_argv) == 40);
static_assert(offsetof(FlutterDesktopEngineProperties, options) == 48);
static_assert(sizeof(FlutterDesktopEngineProperties::options[0]) == 4);
static_assert(sizeof(FlutterDesktopEngineProperties) == 64);
static_assert(sizeof(FlutterDesktopEngineProperties) >= trembit::flutter::pinned::kEnginePropertiesSize);
static_assert(sizeof(wchar_t) == 2);

// A top-level window message travels to the engine as its four values and a
// pointer to the result, each as wide as the engine's own declaration reads it.
static_assert(sizeof(HWND) == 8 && sizeof(UINT) == 4);
static_assert(sizeof(WPARAM) == 8 && sizeof(LPARAM) == 8 && sizeof(LRESULT) == 8);

// Engine and its messenger.
TREMBIT_FLUTTER_API FlutterDesktopEngineRef
FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties* properties);
TREMBIT_FLUTTER_API bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine);
TREMBIT_FLUTTER_API FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine);
TREMBIT_FLUTTER_API FlutterDesktopPluginRegistrarRef
FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine, const char* plugin_name);
TREMBIT_FLUTTER_API void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                                                  FlutterDesktopOnNextFrameCallback callback,
                                                                  void* user_data);
TREMBIT_FLUTTER_API void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine);

// Sends one message on a channel without asking for a reply.
TREMBIT_FLUTTER_API bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger, const char* channel,
                                                     const uint8_t* message, size_t message_size);

// View controller: takes ownership of the engine with the call, whether it
// succeeds or not (a failed creation destroys the engine); destroying the
// controller ends view and engine.
TREMBIT_FLUTTER_API FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width, int height,
                                                                                       FlutterDesktopEngineRef engine);
TREMBIT_FLUTTER_API void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller);
TREMBIT_FLUTTER_API FlutterDesktopViewRef
FlutterDesktopViewControllerGetView(FlutterDesktopViewControllerRef controller);
TREMBIT_FLUTTER_API void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller);
// Offers a message of the top-level window; true when the engine handled it,
// and then *result holds what the window procedure must return.
TREMBIT_FLUTTER_API bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
    LRESULT* result);

TREMBIT_FLUTTER_API HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// Process-wide helpers.
TREMBIT_FLUTTER_API UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor);
TREMBIT_FLUTTER_API void FlutterDesktopResyncOutputStreams();
