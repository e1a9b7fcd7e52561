// Test driver for the shell's end-to-end tests: runs under Wine beside the
// shell, inspects its windows and sends them messages, and makes and reads
// shortcut files. Prints one JSON value per command on standard output. With
// the one argument "serve" it takes its command lines from standard input
// (trembit/testing/serve_commands.h).
//
//   windows                          every top-level shell window
//   send HWND top|view MSG WPARAM    SendMessageW to the window or its view; prints the result
//   show HWND CMD                    ShowWindow
//   move-view HWND X Y W H           moves the view inside its window
//   close HWND                       posts WM_CLOSE
//   post HWND MSG WPARAM             PostMessageW to the window
//   mklink LNK TARGET                writes a shortcut to TARGET
//   readlink LNK                     target and icon location of a shortcut
//   resources EXE                    the manifest text and the images of icon group 101
//   hold-lock MARKER LOG MS          owns the shell's start-up lock, writes MARKER, holds the
//                                    lock MS milliseconds, appends "lock_abandoned" to LOG and
//                                    ends without letting the lock go (a start that died)
//   hung-window [MS]                 a window of the shell's class and title whose thread takes
//                                    no message until released, or for MS milliseconds and
//                                    then takes them (a hung running shell)
//   closing-window                   a window of the shell's class and title that destroys itself
//                                    when a hand-over's WM_COPYDATA arrives (a closing running shell)
//   is-hung HWND                     IsHungAppWindow
//   hand-overs                       how many WM_COPYDATA the two windows above received
//                                    (they answer a hand-over's receipt as a shell does)
//   release-windows                  destroys the windows above and ends their threads
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "trembit/testing/serve_commands.h"
#include "trembit/testing/wait.h"
#include "trembit/utf.h"
#include "trembit/win/com_ptr.h"
#include "trembit/win/owners.h"

namespace {

namespace wait = trembit::testing::wait;

constexpr wchar_t kShellClass[] = L"TREMBIT_RUNNER_WIN32_WINDOW";
constexpr wchar_t kShellTitle[] = L"Trembit";

// How long a holder keeps what it holds when the test never lets it go: as
// long as the test may take for its two starts, one showing its window and
// one ending.
constexpr std::chrono::milliseconds kHoldAtMost = wait::kReady + wait::kExit;

DWORD Milliseconds(std::chrono::milliseconds duration) {
  return static_cast<DWORD>(duration.count());
}

std::string Json(std::wstring_view text) {
  std::string out = "\"";
  for (char c : trembit::ToUtf8Lossy(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Rect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "]";
}

std::vector<HWND> ShellWindows() {
  std::vector<HWND> found;
  ::EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (std::wstring_view(name) == kShellClass) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND ViewOf(HWND window) {
  return ::GetWindow(window, GW_CHILD);
}

std::string Describe(HWND window) {
  // Not GetWindowTextW: for a window of this process it sends WM_GETTEXT,
  // which a hung window of the driver's own would never answer.
  wchar_t title[256] = {};
  ::InternalGetWindowText(window, title, 256);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ::GetWindowPlacement(window, &placement);
  RECT rect{}, client{};
  ::GetWindowRect(window, &rect);
  ::GetClientRect(window, &client);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  std::string out =
      "{\"hwnd\":" + std::to_string(reinterpret_cast<uintptr_t>(window)) + ",\"pid\":" + std::to_string(pid) +
      ",\"title\":" + Json(title) + ",\"visible\":" + (::IsWindowVisible(window) ? "true" : "false") +
      ",\"show_cmd\":" + std::to_string(placement.showCmd) + ",\"rect\":" + Rect(rect) + ",\"client\":" + Rect(client);
  if (HWND view = ViewOf(window)) {
    RECT view_rect{};
    ::GetWindowRect(view, &view_rect);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&view_rect), 2);
    wchar_t view_class[64] = {};
    ::GetClassNameW(view, view_class, 64);
    out += ",\"view\":" + Rect(view_rect) + ",\"view_class\":" + Json(view_class);
  }
  return out + "}";
}

std::string DescribeAll() {
  std::string out = "[";
  for (HWND window : ShellWindows()) out += (out.size() > 1 ? "," : "") + Describe(window);
  return out + "]";
}

HWND ParseWindow(const wchar_t* text) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(text, nullptr, 10)));
}

int Fail(const char* what) {
  std::printf("{\"error\":\"%s\",\"code\":%lu}\n", what, ::GetLastError());
  return 1;
}

int MakeLink(const wchar_t* lnk, const wchar_t* target) {
  trembit::win::UniqueComPtr<IShellLinkW> link;
  trembit::win::UniqueComPtr<IPersistFile> file;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.put()));
  if (SUCCEEDED(hr)) hr = link->SetPath(target);
  if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (SUCCEEDED(hr)) hr = file->Save(lnk, TRUE);
  if (FAILED(hr)) return Fail("save");
  std::printf("{\"saved\":true}\n");
  return 0;
}

int ReadLink(const wchar_t* lnk) {
  trembit::win::UniqueComPtr<IShellLinkW> link;
  trembit::win::UniqueComPtr<IPersistFile> file;
  wchar_t target[MAX_PATH] = {}, icon[MAX_PATH] = {};
  int index = -1;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.put()));
  if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (SUCCEEDED(hr)) hr = file->Load(lnk, STGM_READ);
  if (SUCCEEDED(hr)) hr = link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
  if (SUCCEEDED(hr)) hr = link->GetIconLocation(icon, MAX_PATH, &index);
  if (FAILED(hr)) return Fail("load");
  std::printf("{\"target\":%s,\"icon\":%s,\"index\":%d}\n", Json(target).c_str(), Json(icon).c_str(), index);
  return 0;
}

// Icon group directory as stored in RT_GROUP_ICON: a header and 14-byte entries.
#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

std::string_view Resource(HMODULE module, const wchar_t* type, const wchar_t* name) {
  HRSRC found = ::FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found)};
}

int Resources(const wchar_t* exe) {
  trembit::win::UniqueModule module(
      ::LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return Fail("LoadLibraryExW");
  const std::string_view manifest = Resource(module.get(), RT_MANIFEST, MAKEINTRESOURCEW(1));
  const std::string_view group = Resource(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(101));
  std::string icons = "[";
  if (group.size() >= sizeof(GroupIconHeader)) {
    const auto* header = reinterpret_cast<const GroupIconHeader*>(group.data());
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
    for (WORD i = 0; i < header->count; ++i) {
      const int size = entries[i].width == 0 ? 256 : entries[i].width;
      const bool image_present = !Resource(module.get(), RT_ICON, MAKEINTRESOURCEW(entries[i].id)).empty();
      icons += (i ? "," : "") + std::string("[") + std::to_string(size) + "," + std::to_string(entries[i].bit_count) +
               "," + (image_present ? "true" : "false") + "]";
    }
  }
  std::printf("{\"manifest\":%s,\"icons\":%s]}\n", Json(trembit::ToUtf16Lossy(manifest)).c_str(), icons.c_str());
  return 0;
}

bool AppendLine(const wchar_t* path, std::string_view line) {
  trembit::win::UniqueFile file(::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::string text = std::string(line) + "\n";
  DWORD written = 0;
  return file && ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Another program holding the shell's start-up lock (a start that dies
// before its window exists): it ends with the lock still owned, which
// leaves it abandoned.
int HoldLock(const wchar_t* marker, const wchar_t* log, DWORD hold_ms) {
  trembit::win::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, L"Local\\TrembitShellSingleInstance"));
  if (!mutex || ::WaitForSingleObject(mutex.get(), Milliseconds(wait::kReady)) != WAIT_OBJECT_0) {
    return Fail("lock not had");
  }
  trembit::win::UniqueFile file(
      ::CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail("CreateFileW");
  file.reset();
  ::Sleep(hold_ms);
  if (!AppendLine(log, "lock_abandoned")) return Fail("log");
  std::printf("{\"done\":true}\n");
  std::fflush(stdout);
  ::ExitProcess(0);  // with the mutex still owned
}

// Windows of the shell's class and title that stand for a running shell at
// the edges a hand-over meets, each on a thread of its own: a hung one, whose
// thread takes no message, and a closing one, which destroys itself when the
// hand-over's WM_COPYDATA arrives. They live until release-windows, or at most
// kHoldAtMost.
class ShellLikeWindows {
 public:
  // hung_ms: how long a hung window takes no message (INFINITE: until released).
  HWND Make(bool hung, DWORD hung_ms = INFINITE) {
    RegisterClassOnce();
    auto window = std::make_unique<Window>();
    window->hung = hung;
    window->hung_ms = hung_ms;
    window->created.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!window->created) return nullptr;
    window->thread.reset(::CreateThread(nullptr, 0, Run, window.get(), 0, nullptr));
    if (!window->thread) return nullptr;
    ::WaitForSingleObject(window->created.get(), INFINITE);
    const HWND made = window->window;
    windows_.push_back(std::move(window));
    return made;
  }

  LONG hand_overs() const { return hand_overs_; }

  size_t Release() {
    ::SetEvent(release_.get());
    for (const auto& window : windows_) ::WaitForSingleObject(window->thread.get(), INFINITE);
    const size_t released = windows_.size();
    windows_.clear();
    ::ResetEvent(release_.get());
    return released;
  }

 private:
  struct Window {
    bool hung = false;
    DWORD hung_ms = INFINITE;
    HWND window = nullptr;
    trembit::win::UniqueHandle created;
    trembit::win::UniqueHandle thread;
  };

  static constexpr wchar_t kClosesOnHandOver[] = L"TrembitDriverClosesOnHandOver";

  void RegisterClassOnce() {
    if (registered_) return;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kShellClass;
    registered_ = ::RegisterClassW(&window_class) != 0;
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    static const UINT receipt = ::RegisterWindowMessageW(L"TrembitAppLinkReceipt");
    if (message == receipt) return hand_overs_ + 1;
    if (message == WM_COPYDATA) {
      ::InterlockedIncrement(&hand_overs_);
      if (::RemovePropW(window, kClosesOnHandOver)) ::DestroyWindow(window);
      return TRUE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // Takes the closing window's messages until it is gone or released.
  static bool PumpUntilGoneOrReleased(HWND window, HANDLE release) {
    while (::MsgWaitForMultipleObjects(1, &release, FALSE, 0, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    return ::WaitForSingleObject(release, 0) == WAIT_OBJECT_0 || !::IsWindow(window);
  }

  static DWORD WINAPI Run(void* parameter) {
    Window& self = *static_cast<Window*>(parameter);
    self.window = ::CreateWindowExW(0, kShellClass, kShellTitle, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (self.window && !self.hung) ::SetPropW(self.window, kClosesOnHandOver, self.window);
    ::SetEvent(self.created.get());
    if (!self.window) return 1;
    if (self.hung) {
      // Waits on an event, never on its message queue: after five seconds the
      // system calls the window hung.
      ::WaitForSingleObject(release_.get(), std::min(self.hung_ms, Milliseconds(kHoldAtMost)));
    }
    trembit::testing::Eventually([&] { return PumpUntilGoneOrReleased(self.window, release_.get()); }, kHoldAtMost);
    if (::IsWindow(self.window)) ::DestroyWindow(self.window);
    return 0;
  }

  static inline LONG hand_overs_ = 0;
  static inline trembit::win::UniqueHandle release_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool registered_ = false;
  std::vector<std::unique_ptr<Window>> windows_;
};

ShellLikeWindows g_shell_like_windows;

int PrintWindow(HWND window) {
  if (!window) return Fail("CreateWindowExW");
  std::printf("{\"hwnd\":%llu}\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  return 0;
}

int Run(const std::vector<std::wstring>& args) {
  const std::wstring& command = args.at(0);
  if (command == L"windows") {
    std::printf("%s\n", DescribeAll().c_str());
  } else if (command == L"send") {
    HWND window = ParseWindow(args.at(1).c_str());
    if (args.at(2) == L"view") window = ViewOf(window);
    const UINT message = std::stoul(args.at(3), nullptr, 0);
    const WPARAM wparam = std::stoull(args.at(4), nullptr, 0);
    const LRESULT result = ::SendMessageW(window, message, wparam, 0);
    std::printf("{\"result\":%lld}\n", static_cast<long long>(result));
  } else if (command == L"show") {
    ::ShowWindow(ParseWindow(args.at(1).c_str()), std::stoi(args.at(2)));
    std::printf("{\"done\":true}\n");
  } else if (command == L"move-view") {
    const BOOL moved =
        ::SetWindowPos(ViewOf(ParseWindow(args.at(1).c_str())), nullptr, std::stoi(args.at(2)), std::stoi(args.at(3)),
                       std::stoi(args.at(4)), std::stoi(args.at(5)), SWP_NOZORDER);
    std::printf("{\"done\":%s}\n", moved ? "true" : "false");
  } else if (command == L"close") {
    ::PostMessageW(ParseWindow(args.at(1).c_str()), WM_CLOSE, 0, 0);
    std::printf("{\"done\":true}\n");
  } else if (command == L"post") {
    const BOOL posted = ::PostMessageW(ParseWindow(args.at(1).c_str()), std::stoul(args.at(2), nullptr, 0),
                                       std::stoull(args.at(3), nullptr, 0), 0);
    std::printf("{\"done\":%s}\n", posted ? "true" : "false");
  } else if (command == L"mklink") {
    return MakeLink(args.at(1).c_str(), args.at(2).c_str());
  } else if (command == L"readlink") {
    return ReadLink(args.at(1).c_str());
  } else if (command == L"resources") {
    return Resources(args.at(1).c_str());
  } else if (command == L"hold-lock") {
    return HoldLock(args.at(1).c_str(), args.at(2).c_str(), std::stoul(args.at(3)));
  } else if (command == L"hung-window") {
    return PrintWindow(g_shell_like_windows.Make(true, args.size() > 1 ? std::stoul(args.at(1)) : INFINITE));
  } else if (command == L"closing-window") {
    return PrintWindow(g_shell_like_windows.Make(false));
  } else if (command == L"is-hung") {
    std::printf("{\"hung\":%s}\n", ::IsHungAppWindow(ParseWindow(args.at(1).c_str())) ? "true" : "false");
  } else if (command == L"hand-overs") {
    std::printf("{\"received\":%ld}\n", g_shell_like_windows.hand_overs());
  } else if (command == L"release-windows") {
    std::printf("{\"released\":%zu}\n", g_shell_like_windows.Release());
  } else {
    return Fail("unknown command");
  }
  return 0;
}

// Run for one command line, with a missing or malformed argument reported
// like any other failure.
int RunChecked(const std::vector<std::wstring>& args) {
  try {
    return Run(args);
  } catch (const std::exception&) {
    return Fail("bad arguments");
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("no command");
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int code =
      trembit::testing::AskedToServe(args) ? trembit::testing::ServeCommands(RunChecked) : RunChecked(args);
  std::fflush(stdout);
  ::CoUninitialize();
  return code;
}
