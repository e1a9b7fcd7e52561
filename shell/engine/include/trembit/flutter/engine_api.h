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
struct FlutterDesktopEngineProperties {
  const wchar_t* assets_path;
  const wchar_t* icu_data_path;
  const wchar_t* aot_library_path;
  const char* dart_entrypoint;
  int dart_entrypoint_argc;
  const char** dart_entrypoint_argv;
  int32_t options[4];
};

using FlutterDesktopOnNextFrameCallback = void (*)(void* user_data);

// Engine and its messenger.
TREMBIT_FLUTTER_API FlutterDesktopEngineRef
FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties* properties);
TREMBIT_FLUTTER_API bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine);
TREMBIT_FLUTTER_API FlutterDesktopMessengerRef
FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine);
TREMBIT_FLUTTER_API FlutterDesktopPluginRegistrarRef
FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine, const char* plugin_name);
TREMBIT_FLUTTER_API void FlutterDesktopEngineSetNextFrameCallback(
    FlutterDesktopEngineRef engine, FlutterDesktopOnNextFrameCallback callback, void* user_data);
TREMBIT_FLUTTER_API void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine);

// Sends one message on a channel without asking for a reply.
TREMBIT_FLUTTER_API bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                                     const char* channel,
                                                     const uint8_t* message,
                                                     size_t message_size);

// View controller: takes ownership of the engine; destroying it ends view and engine.
TREMBIT_FLUTTER_API FlutterDesktopViewControllerRef
FlutterDesktopViewControllerCreate(int width, int height, FlutterDesktopEngineRef engine);
TREMBIT_FLUTTER_API void FlutterDesktopViewControllerDestroy(
    FlutterDesktopViewControllerRef controller);
TREMBIT_FLUTTER_API FlutterDesktopViewRef
FlutterDesktopViewControllerGetView(FlutterDesktopViewControllerRef controller);
TREMBIT_FLUTTER_API void FlutterDesktopViewControllerForceRedraw(
    FlutterDesktopViewControllerRef controller);
// Offers a message of the top-level window; true when the engine handled it,
// and then *result holds what the window procedure must return.
TREMBIT_FLUTTER_API bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND window, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result);

TREMBIT_FLUTTER_API HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// Process-wide helpers.
TREMBIT_FLUTTER_API UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor);
TREMBIT_FLUTTER_API void FlutterDesktopResyncOutputStreams();
