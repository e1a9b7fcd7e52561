// Stand-in for the UI engine library: starts no UI program, but checks the
// engine files, opens a real child window as its view, draws a placeholder
// naming the entrypoint arguments, and records every call in the event log.
//
// Test switches (environment):
//   TREMBIT_STANDIN_LOG      event log path
//   TREMBIT_STANDIN_DPI      answer of every DPI query
//   TREMBIT_STANDIN_DPI_DELAY_MS  milliseconds every DPI query takes
//   TREMBIT_STANDIN_NO_SHOW  "1": do not show the top-level window after the first frame
//   TREMBIT_STANDIN_CRASH    a crash on the first redraw request, one way a process dies:
//                            "1"         an exception no handler takes
//                            "threads"   two threads write through a null pointer at the same moment
//                            "stack"     unbounded recursion on the calling (UI) thread
//                            "thread-stack"  unbounded recursion on a thread of the engine's own
//                            "abort"     abort()
//                            "terminate" std::terminate()
//                            "heaplock"  another thread holds the process heap's lock, then the
//                                        calling thread writes through a null pointer
//   TREMBIT_STANDIN_FAIL_CONTROLLER  "1": view-controller creation fails; like the real
//                                    engine, the call then destroys the engine it was given
//   TREMBIT_STANDIN_THROW_ON_SEND    "1": every messenger send throws a C++ exception,
//                                    which unwinds into the window procedure that sent it
#include <shellscalingapi.h>
#include <standin_engine_extras.h>
#include <trembit/flutter/engine_api.h>
#include <trembit/utf.h>
#include <trembit/win/system_text.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_log.h"

using trembit::standin::AppendEvent;
using trembit::standin::Hex;

// Implements the engine's C interface with plain structs and one real child window. Engine
// creation checks the files and copies the arguments; the raw engine pointer it returns then goes
// either to the destroy call or to a view controller, which takes ownership of it. The controller
// opens a hidden host window with the view inside, and the view window keeps the controller's
// address in its user data. A redraw request only posts a message; when the message loop delivers
// it, the view procedure counts a frame, runs the waiting next-frame callback and, on the first
// frame, shows the top-level window.
struct FlutterDesktopMessenger {
  FlutterDesktopEngine* engine;
};

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopEngine* engine;
  std::string name;
};

// The messenger stores this object's own address, so an engine has to stay where it was allocated.
// Moving one would leave the messenger pointing at the old place.
struct FlutterDesktopEngine {
  std::vector<std::string> arguments;
  FlutterDesktopMessenger messenger{this};
  // Callers hold raw pointers to these entries. Each registrar has its own allocation, so adding
  // more names doesn't move it, and it lives until the engine is destroyed.
  std::map<std::string, std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars;
  // Null when no callback is waiting. RenderFrame clears it, so one registration serves one frame.
  FlutterDesktopOnNextFrameCallback next_frame = nullptr;
  void* next_frame_data = nullptr;
};

struct FlutterDesktopView {
  HWND window = nullptr;
};

// The view window's user data points here, so the object must stay at one heap address and outlive
// that window.
struct FlutterDesktopViewController {
  std::unique_ptr<FlutterDesktopEngine> engine;
  HWND host = nullptr;  // hidden window that parents the view until the shell adopts it
  FlutterDesktopView view;
  int frames = 0;
};

namespace {

constexpr wchar_t kViewClass[] = L"TrembitStandinFlutterView";
constexpr wchar_t kHostClass[] = L"TrembitStandinFlutterHost";
// A message private to the view class, numbered from WM_APP (0x8000 + 0x51 = 0x8051) to stay clear
// of the system's own messages.
constexpr UINT kRenderFrame = WM_APP + 0x51;

// An unset variable, a failed read and an empty value all come back as an empty string, so callers
// treat the three alike.
std::string EnvironmentValue(const wchar_t* name) {
  const auto value = trembit::win::EnvironmentVariable(name);
  if (!value.Ok()) return {};
  return trembit::ToUtf8Lossy(value.text);
}

std::wstring ExecutableDirectory() {
  const std::wstring path = trembit::win::ModuleFileName().text;
  // Keeps the trailing separator so a relative path can be appended directly: "C:\app\shell.exe"
  // gives "C:\app\". With no separator, npos + 1 wraps to 0 and the result is empty.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Relative engine paths are resolved against the executable's directory.
std::wstring Resolve(const wchar_t* path) {
  if (!path) return {};
  std::wstring value(path);
  // A colon in second place or a leading double backslash counts as absolute. "C:\data" is kept as
  // it is, while "data\app.so" gets the executable's directory put in front.
  const bool absolute = value.size() > 1 && (value[1] == L':' || value.starts_with(L"\\\\"));
  return absolute ? value : ExecutableDirectory() + value;
}

// The kind has to match as well: a directory where a file is expected counts as missing, and the
// reverse.
bool Exists(const std::wstring& path, bool directory) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

std::string ArgumentsText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += '"' + argument + '"';
  }
  // Empty only when there are no arguments at all, because even an empty argument adds its two
  // quotes.
  return text.empty() ? "(none)" : text;
}

void PaintPlaceholder(HWND window, const FlutterDesktopViewController& controller) {
  PAINTSTRUCT paint;
  // BeginPaint also marks the window as up to date; without it Windows would keep sending
  // WM_PAINT.
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH background = CreateSolidBrush(RGB(0x1F, 0x8A, 0x8A));
  FillRect(dc, &client, background);
  // The brush belongs to this function and would leak on every repaint if it were not deleted.
  DeleteObject(background);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
  const std::wstring lines[] = {
      L"Trembit",
      L"UI engine stand-in (no UI program runs here)",
      L"Entrypoint arguments: " + trembit::ToUtf16Lossy(ArgumentsText(controller.engine->arguments)),
      L"Frames drawn: " + std::to_wstring(controller.frames),
  };
  // The four lines land at y = 40, 68, 96 and 124.
  int y = 40;
  for (const std::wstring& line : lines) {
    TextOutW(dc, 40, y, line.c_str(), static_cast<int>(line.size()));
    y += 28;
  }
  EndPaint(window, &paint);
}

void RenderFrame(HWND window, FlutterDesktopViewController& controller) {
  ++controller.frames;
  AppendEvent("frame " + std::to_string(controller.frames));
  if (controller.frames == 1) {
    // The root is looked up at the first frame, so this logs the window the view sits in by then,
    // not the one it was created in.
    AppendEvent("top_level_window " + std::to_string(reinterpret_cast<uintptr_t>(GetAncestor(window, GA_ROOT))));
  }
  // Only marks the view for repainting; the new count appears when WM_PAINT arrives later.
  InvalidateRect(window, nullptr, TRUE);
  FlutterDesktopEngine& engine = *controller.engine;
  if (engine.next_frame) {
    // The slot is emptied before the call, so a callback that registers another one from inside
    // keeps that registration for the following frame.
    auto callback = std::exchange(engine.next_frame, nullptr);
    callback(engine.next_frame_data);
    AppendEvent("next_frame_callback_called");
  }
  // What the UI's window-management plug-in does once the first frame is ready.
  if (controller.frames == 1 && EnvironmentValue(L"TREMBIT_STANDIN_NO_SHOW") != "1") {
    // GA_ROOT climbs from the view to its top-level window. The shell must have adopted the view
    // by the first frame, or the hidden host would be shown instead.
    ShowWindow(GetAncestor(window, GA_ROOT), SW_SHOWNORMAL);
    AppendEvent("window_shown");
  }
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_NCCREATE has stored the pointer, which is why the branches that use it test it
  // first.
  auto* controller = reinterpret_cast<FlutterDesktopViewController*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // Falls through to DefWindowProcW, whose nonzero answer lets the window creation go on.
      break;
    }
    case WM_SIZE:
      // The width is in the low word and the height in the high word: 0x02580320 is logged as "800
      // 600".
      AppendEvent("view_resized " + std::to_string(LOWORD(lparam)) + " " + std::to_string(HIWORD(lparam)));
      return 0;
    case WM_PASTE:
      AppendEvent("view_received_paste");
      return 0;
    case WM_PAINT:
      if (controller) {
        PaintPlaceholder(window, *controller);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      // Tells Windows the background is done. PaintPlaceholder fills the whole client area, so
      // erasing first would only add flicker.
      return 1;
    case kRenderFrame:
      if (controller) RenderFrame(window, *controller);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void WriteThroughNull() {
  *static_cast<volatile int*>(nullptr) = 1;
}

// Never cleared: the recursion ends only with the stack.
volatile bool g_recursing = true;

// Each call keeps a frame of its own: the array and the use of the result
// after the call keep it from becoming a loop or a tail call.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (!g_recursing) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

struct FaultStart {
  HANDLE ready;  // a semaphore each faulting thread releases once it is about to wait
  HANDLE start;  // the event they wait for
};

DWORD WINAPI FaultWhenStarted(void* parameter) {
  const auto& fault = *static_cast<const FaultStart*>(parameter);
  AppendEvent("fault_thread " + std::to_string(GetCurrentThreadId()));
  ReleaseSemaphore(fault.ready, 1, nullptr);
  WaitForSingleObject(fault.start, INFINITE);
  WriteThroughNull();
  return 0;
}

DWORD WINAPI RecurseOnThisThread(void*) {
  AppendEvent("fault_thread " + std::to_string(GetCurrentThreadId()));
  return static_cast<DWORD>(Recurse(0));
}

DWORD WINAPI HoldHeapLock(void* locked) {
  HeapLock(GetProcessHeap());
  SetEvent(locked);
  Sleep(INFINITE);
  return 0;
}

// Registration results are not checked here; a class that could not be registered shows up as a
// failed CreateWindowExW in the controller's creation.
void RegisterClasses() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSW view{};
  view.lpfnWndProc = ViewProcedure;
  // Has to be the same module handle that CreateWindowExW is given, since a window class is looked
  // up by name and module.
  view.hInstance = GetModuleHandleW(nullptr);
  view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  view.lpszClassName = kViewClass;
  RegisterClassW(&view);
  WNDCLASSW host{};
  host.lpfnWndProc = DefWindowProcW;
  host.hInstance = GetModuleHandleW(nullptr);
  host.lpszClassName = kHostClass;
  RegisterClassW(&host);
  registered = true;
}

}  // namespace

TREMBIT_FLUTTER_API FlutterDesktopEngineRef
FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties* properties) {
  const std::wstring assets = Resolve(properties->assets_path);
  const std::wstring icu = Resolve(properties->icu_data_path);
  const std::wstring aot = Resolve(properties->aot_library_path);
  // Logs the paths as the caller gave them, before the file check, so a failed creation also
  // leaves its parameters in the log.
  std::string line = "engine_create assets=" + trembit::ToUtf8Lossy(properties->assets_path) +
                     " icu=" + trembit::ToUtf8Lossy(properties->icu_data_path) +
                     " aot=" + trembit::ToUtf8Lossy(properties->aot_library_path) +
                     " entrypoint=" + (properties->dart_entrypoint ? properties->dart_entrypoint : "(null)") +
                     " argc=" + std::to_string(properties->dart_entrypoint_argc) + " options=";
  for (std::size_t i = 0; i < trembit::flutter::kEngineOptionCount; ++i) {
    line += (i ? "," : "") + std::to_string(properties->options[i]);
  }
  AppendEvent(line);

  // The assets path must be a directory, the other two must be files. Nothing has been allocated
  // yet, so returning null leaves nothing to clean up.
  if (!Exists(assets, true) || !Exists(icu, false) || !Exists(aot, false)) {
    AppendEvent("engine_create_failed missing engine files");
    return nullptr;
  }
  auto engine = std::make_unique<FlutterDesktopEngine>();
  for (int i = 0; i < properties->dart_entrypoint_argc; ++i) {
    // Copied into the engine's own strings, so the caller's array need not outlive this call.
    engine->arguments.emplace_back(properties->dart_entrypoint_argv[i]);
    AppendEvent("argument " + std::to_string(i) + " " + Hex(engine->arguments.back()));
  }
  // Ownership passes to the caller, who must hand the engine to exactly one of
  // FlutterDesktopEngineDestroy and FlutterDesktopViewControllerCreate.
  return engine.release();
}

namespace {
// Every way an engine ends goes through here, so the event log shows each
// destruction exactly once.
void DestroyEngine(std::unique_ptr<FlutterDesktopEngine> engine) {
  // The engine is freed before the event is written, so the line in the log means the messenger
  // and registrars are already gone.
  engine.reset();
  AppendEvent("engine_destroy");
}
}  // namespace

// Only for an engine that no controller has taken; otherwise it would be deleted twice.
TREMBIT_FLUTTER_API bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  DestroyEngine(std::unique_ptr<FlutterDesktopEngine>(engine));
  return true;
}

TREMBIT_FLUTTER_API FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  // Points into the engine, so it is not freed separately and ends with it.
  return &engine->messenger;
}

TREMBIT_FLUTTER_API FlutterDesktopPluginRegistrarRef
FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine, const char* plugin_name) {
  AppendEvent(std::string("registrar ") + plugin_name);
  auto& slot = engine->registrars[plugin_name];
  if (!slot) slot = std::make_unique<FlutterDesktopPluginRegistrar>(FlutterDesktopPluginRegistrar{engine, plugin_name});
  return slot.get();
}

TREMBIT_FLUTTER_API void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                                                  FlutterDesktopOnNextFrameCallback callback,
                                                                  void* user_data) {
  AppendEvent("next_frame_callback_set");
  // Replaces a callback still waiting. Setting one requests no frame; it runs when the next render
  // message is handled.
  engine->next_frame = callback;
  engine->next_frame_data = user_data;
}

TREMBIT_FLUTTER_API void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef) {
  AppendEvent("reload_fonts");
}

TREMBIT_FLUTTER_API bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef, const char* channel,
                                                     const uint8_t* message, size_t message_size) {
  // Logged before the possible throw, so a failing send still leaves its message in the log.
  AppendEvent(std::string("messenger_send ") + channel + " " + Hex(message, message_size));
  if (EnvironmentValue(L"TREMBIT_STANDIN_THROW_ON_SEND") == "1") {
    AppendEvent("send_throws");
    throw std::runtime_error("stand-in engine: messenger send failed on request");
  }
  return true;
}

// Takes the engine over as the real engine does: from this call on the
// engine belongs to the controller, and a failed creation destroys it.
TREMBIT_FLUTTER_API FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width, int height,
                                                                                       FlutterDesktopEngineRef engine) {
  AppendEvent("controller_create " + std::to_string(width) + " " + std::to_string(height));
  auto controller = std::make_unique<FlutterDesktopViewController>();
  // Taken over before the first step that can fail, so each failure path below destroys the
  // engine.
  controller->engine.reset(engine);
  const auto fail = [&controller](const char* reason) -> FlutterDesktopViewControllerRef {
    AppendEvent(std::string("controller_create_failed ") + reason);
    // Destroying the host takes a child view with it, and this happens while the controller that
    // the view points to still exists.
    if (controller->host) DestroyWindow(controller->host);
    DestroyEngine(std::move(controller->engine));
    return nullptr;
  };
  if (EnvironmentValue(L"TREMBIT_STANDIN_FAIL_CONTROLLER") == "1") return fail("on request");
  RegisterClasses();
  // A child window needs a parent from the start, and the shell's window is not known here. The
  // host is never shown by this function.
  controller->host = CreateWindowExW(0, kHostClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (!controller->host) return fail("no host window");
  // The controller's address travels as the creation parameter, and ViewProcedure stores it during
  // WM_NCCREATE. Releasing the unique_ptr later does not change that address.
  controller->view.window =
      CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width, height,
                      controller->host, nullptr, GetModuleHandleW(nullptr), controller.get());
  if (!controller->view.window) return fail("no view window");
  return controller.release();
}

TREMBIT_FLUTTER_API void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  AppendEvent("controller_destroy");
  std::unique_ptr<FlutterDesktopViewController> owned(controller);
  // Once adopted, the view may already have been destroyed along with the shell's window, so its
  // handle is checked first.
  if (IsWindow(owned->view.window)) DestroyWindow(owned->view.window);
  DestroyWindow(owned->host);
  // Comes after the windows are gone, because painting reads the engine's arguments through the
  // controller.
  DestroyEngine(std::move(owned->engine));
}

TREMBIT_FLUTTER_API FlutterDesktopViewRef
FlutterDesktopViewControllerGetView(FlutterDesktopViewControllerRef controller) {
  return &controller->view;
}

TREMBIT_FLUTTER_API void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller) {
  AppendEvent("force_redraw");
  const std::string crash = EnvironmentValue(L"TREMBIT_STANDIN_CRASH");
  if (!crash.empty()) {
    AppendEvent(crash == "1" ? "crash_requested" : "crash_requested " + crash);
    TrembitStandinCrash(crash.c_str());
  }
  PostMessageW(controller->view.window, kRenderFrame, 0, 0);
}

TREMBIT_FLUTTER_API bool FlutterDesktopViewControllerHandleTopLevelWindowProc(FlutterDesktopViewControllerRef, HWND,
                                                                              UINT message, WPARAM wparam,
                                                                              LPARAM lparam, LRESULT* result) {
  // Large enough for the longest line: 20 characters of fixed text, 8 hex digits, a space, 20
  // decimal digits and the terminator make 50.
  char text[64];
  std::snprintf(text, sizeof(text), "top_level_message 0x%04x %llu", message, static_cast<unsigned long long>(wparam));
  AppendEvent(text);
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // The tag tells an app link from other WM_COPYDATA traffic, which is left unhandled for the
    // caller to process.
    if (data && data->dwData == kStandinAppLinkTag) {
      // The payload is only valid while the message is being handled, so it is logged here and no
      // pointer is kept.
      AppendEvent("app_link " + Hex(static_cast<const uint8_t*>(data->lpData), data->cbData));
      *result = TRUE;
      return true;
    }
  }
  return false;
}

TREMBIT_FLUTTER_API HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  return view ? view->window : nullptr;
}

TREMBIT_FLUTTER_API UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  // A slow answer widens the moment between a start's single-instance check
  // and its window creation, so that starts racing each other meet in it.
  const std::string delay = EnvironmentValue(L"TREMBIT_STANDIN_DPI_DELAY_MS");
  // Text that is not a number parses as 0, which gives no real delay.
  if (!delay.empty()) Sleep(static_cast<DWORD>(strtoul(delay.c_str(), nullptr, 10)));
  UINT dpi = 96;
  const std::string forced = EnvironmentValue(L"TREMBIT_STANDIN_DPI");
  if (!forced.empty()) {
    dpi = static_cast<UINT>(strtoul(forced.c_str(), nullptr, 10));
    // A forced value of "0" or one that is not a number falls back to 96, so the answer is never
    // zero.
    if (dpi == 0) dpi = 96;
  } else {
    UINT x = 0, y = 0;
    // If the system query fails or reports zero, the default of 96 stands.
    if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x != 0) dpi = x;
  }
  AppendEvent("dpi_query " + std::to_string(dpi));
  return dpi;
}

TREMBIT_FLUTTER_API void FlutterDesktopResyncOutputStreams() {
  AppendEvent("resync_output_streams");
}

TREMBIT_STANDIN_API void TrembitStandinLog(const char* line) {
  AppendEvent(line);
}

TREMBIT_STANDIN_API const char* TrembitStandinRegistrarName(FlutterDesktopPluginRegistrarRef registrar) {
  // The text belongs to the registrar and lasts as long as its engine. A null registrar still
  // gives printable text.
  return registrar ? registrar->name.c_str() : "(null)";
}

TREMBIT_STANDIN_API void TrembitStandinCrash(const char* how_text) {
  const std::string how(how_text);
  if (how == "1") {
    RaiseException(0xE0545253, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  } else if (how == "threads") {
    // Both threads wait for one event, so they fault at the same moment. The
    // process ends on their crash, so nothing here is closed.
    const FaultStart fault{CreateSemaphoreW(nullptr, 0, 2, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE threads[] = {CreateThread(nullptr, 0, FaultWhenStarted, const_cast<FaultStart*>(&fault), 0, nullptr),
                        CreateThread(nullptr, 0, FaultWhenStarted, const_cast<FaultStart*>(&fault), 0, nullptr)};
    for (std::size_t i = 0; i < std::size(threads); ++i) WaitForSingleObject(fault.ready, INFINITE);
    SetEvent(fault.start);
    WaitForMultipleObjects(static_cast<DWORD>(std::size(threads)), threads, TRUE, INFINITE);
  } else if (how == "stack") {
    Recurse(0);
  } else if (how == "thread-stack") {
    WaitForSingleObject(CreateThread(nullptr, 0, RecurseOnThisThread, nullptr, 0, nullptr), INFINITE);
  } else if (how == "abort") {
    std::abort();
  } else if (how == "terminate") {
    std::terminate();
  } else if (how == "heaplock") {
    HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CreateThread(nullptr, 0, HoldHeapLock, locked, 0, nullptr);
    WaitForSingleObject(locked, INFINITE);
    WriteThroughNull();
  }
}
