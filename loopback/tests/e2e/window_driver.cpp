// Test driver for the loopback manager's window: finds the running window and
// reads or drives it with window messages, one command after another as given
// on the command line. List-view messages that carry a structure use a buffer
// in the window's process (the system does not copy them across processes).
// Prints one tab-separated line per fact read, in UTF-8; exits 2 when a window
// it needs does not appear. With the one argument "serve" it takes its command
// lines from standard input (trembit/testing/serve_commands.h). Every wait is
// one of the named waits below, through trembit/testing/wait.h.
//
//   wait                  waits for the main window
//   rows                  row <i> <state image> <Application> <SID> <Loopback>
//   status                status <text>
//   controls              control <id> <class> <text> <style>  (ids 1001..1007)
//   columns               column <i> <width> <header>
//   liststyle             liststyle <list-view extended style>
//   rects                 rect <id> <x> <y> <width> <height>  (ids 1001..1007, client
//                         coordinates)
//   client                client <width> <height>
//   click <id>            BM_CLICK on a button, returns when it was handled; fails when
//                         the handler does not return in time (a box it opened)
//   post-click <id>       BM_CLICK posted, returns at once (for a click that opens a box)
//   check <row> <image>   sets a row's state image (1 unchecked, 2 checked)
//   size <w> <h>          sends WM_SIZE with that client size
//   msgbox                waits for a message box of the program, prints
//                         msgbox <title> <text> <owner> <main window enabled 0|1>
//                         (owner "main" or "other"; line breaks of the text as \n),
//                         presses OK and waits until the box is gone
//   nobox                 fails when a message box of the program is open
//   focus                 focus <id of the control with the keyboard focus | main | none>
//   tab                   posts the Tab key to the focused window (the program's loop
//                         hands it to the dialog manager), waits until the focus moved
//   idle                  waits until no Apply runs (Refresh is enabled again) and the
//                         window has handled what was sent before (a box its end
//                         opened is then open)
//   enabled <id>          enabled <id> <0|1>
//   command <id>          sends WM_COMMAND with that id to the main window (a button's
//                         command even while the button is disabled)
//   wait-status <prefix>  waits until the status line starts with prefix
//   activate              sends WM_ACTIVATE (WA_ACTIVE) to the main window, as its
//                         activation by the system does
//   filter <text>         sets the filter box's text (as typing would: it notifies the window)
//   header <column>       clicks a column header with the mouse messages of a click
//   queryendsession       sends WM_QUERYENDSESSION (a log-off), prints
//                         queryendsession <the window's answer: 1 the session may end>
//   endsession <0|1>      sends WM_ENDSESSION (1: the session ends) and returns when its
//                         handler has returned
//   count                 count <number of rows>
//   select <row>          makes the row the only selected one and the focused one
//   place                 selected <row> <SID> for each selected row, then
//                         focused <row> <SID> (or focused -1 when no row has the focus)
//   timed-filter <text>   as filter, and prints filtered <milliseconds until the window
//                         had handled it and the list had painted>
//   scroll                scroll <top row shown> <rows per page>
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "trembit/testing/serve_commands.h"
#include "trembit/testing/wait.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace {

using trembit::testing::Eventually;
using trembit::win::UniqueHandle;
namespace wait = trembit::testing::wait;

// What the driver waits for, by name:
// a window or box of the program shows, a box goes, a click's or a message's
// handler returns, the focus moves, the status line shows a text;
constexpr std::chrono::milliseconds kShown = wait::kReady;
constexpr std::chrono::milliseconds kHandled = wait::kEffect;
// an Apply ends: up to 256 writes of the stand-in, each a rewrite of its state file.
constexpr std::chrono::milliseconds kApplyEnded = wait::kExit;

constexpr wchar_t kTitle[] = L"Trembit Loopback Manager";

void Print(const std::wstring& line) {
  const std::string text = trembit::ToUtf8Lossy(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct DriverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fails with the Win32 call that has just failed: "<what>: <message> (os error N)".
template <typename What>
[[noreturn]] void FailWithLastError(What&& what) {
  throw DriverError(trembit::UnexpectedLastError(std::forward<What>(what)).error());
}

// Waits until the window is shown and its thread has handled what was sent to
// it so far. The main window becomes visible only after its creation (and
// first refresh) has finished, but its first show lays the controls out after
// it became visible; the WM_NULL round trip returns once the program is back
// in its message loop, with that layout done.
HWND WaitForWindow(const wchar_t* window_class, const wchar_t* title) {
  const HWND window = Eventually(
      [&]() -> HWND {
        HWND found = ::FindWindowW(window_class, title);
        return found && ::IsWindowVisible(found) ? found : nullptr;
      },
      kShown);
  if (!window) throw DriverError("window did not appear");
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(kHandled.count()), &result);
  return window;
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[1024] = {};
  ::GetWindowTextW(window, buffer, 1024);
  return buffer;
}

// One output line per fact: line breaks inside a text are written as \n.
std::wstring OneLine(std::wstring text) {
  for (std::size_t at = 0; (at = text.find(L'\n', at)) != std::wstring::npos; at += 2) {
    text.replace(at, 1, L"\\n");
  }
  return text;
}

// Memory in the window's process for the structures of list-view messages.
class RemoteBuffer {
 public:
  explicit RemoteBuffer(HWND window) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    process_.reset(::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
    if (!process_) FailWithLastError("OpenProcess failed");
    base_ =
        static_cast<BYTE*>(::VirtualAllocEx(process_.get(), nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!base_) FailWithLastError("VirtualAllocEx failed");
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;
  ~RemoteBuffer() { ::VirtualFreeEx(process_.get(), base_, 0, MEM_RELEASE); }

  BYTE* at(std::size_t offset) const { return base_ + offset; }
  void Write(std::size_t offset, const void* data, std::size_t size) {
    ::WriteProcessMemory(process_.get(), base_ + offset, data, size, nullptr);
  }
  void Read(std::size_t offset, void* data, std::size_t size) {
    ::ReadProcessMemory(process_.get(), base_ + offset, data, size, nullptr);
  }

  static constexpr std::size_t kSize = 4096;
  static constexpr std::size_t kTextOffset = 1024;  // after the structure
  static constexpr int kTextChars = 1024;

 private:
  UniqueHandle process_;
  BYTE* base_ = nullptr;
};

class Driver {
 public:
  void Wait() {
    main_ = WaitForWindow(L"TrembitLoopbackWindow", kTitle);
    list_ = ::GetDlgItem(main_, 1001);
  }

  HWND Main() {
    if (!main_) Wait();
    return main_;
  }

  int RowCount() { return static_cast<int>(::SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }

  void Rows() {
    for (int row = 0; row < RowCount(); ++row) {
      const auto state = static_cast<UINT>(::SendMessageW(List(), LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
      Print(L"row\t" + std::to_wstring(row) + L"\t" + std::to_wstring(state >> 12) + L"\t" + ItemText(row, 0) + L"\t" +
            ItemText(row, 1) + L"\t" + ItemText(row, 2));
    }
  }

  void Status() { Print(L"status\t" + WindowText(::GetDlgItem(Main(), 1006))); }

  void Controls() {
    for (int id = 1001; id <= 1007; ++id) {
      HWND control = ::GetDlgItem(Main(), id);
      wchar_t window_class[256] = {};
      ::GetClassNameW(control, window_class, 256);
      wchar_t style[16];
      std::swprintf(style, 16, L"%08lx", static_cast<unsigned long>(::GetWindowLongW(control, GWL_STYLE)));
      Print(L"control\t" + std::to_wstring(id) + L"\t" + window_class + L"\t" + WindowText(control) + L"\t" + style);
    }
  }

  void Columns() {
    RemoteBuffer remote(List());
    for (int i = 0;; ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH | LVCF_TEXT;
      column.pszText = reinterpret_cast<LPWSTR>(remote.at(RemoteBuffer::kTextOffset));
      column.cchTextMax = RemoteBuffer::kTextChars;
      remote.Write(0, &column, sizeof column);
      if (!::SendMessageW(List(), LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(remote.at(0)))) break;
      remote.Read(0, &column, sizeof column);
      Print(L"column\t" + std::to_wstring(i) + L"\t" + std::to_wstring(column.cx) + L"\t" + RemoteText(remote));
    }
  }

  void ListStyle() {
    const auto style = ::SendMessageW(List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    Print(L"liststyle\t" + std::to_wstring(style));
  }

  void Rects() {
    for (int id = 1001; id <= 1007; ++id) {
      RECT rect{};
      HWND control = ::GetDlgItem(Main(), id);
      auto* corners = reinterpret_cast<POINT*>(&rect);
      if (!::GetWindowRect(control, &rect) || !::ScreenToClient(Main(), &corners[0]) ||
          !::ScreenToClient(Main(), &corners[1])) {
        FailWithLastError([&] { return "control " + std::to_string(id) + " has no place in the window"; });
      }
      Print(L"rect\t" + std::to_wstring(id) + L"\t" + std::to_wstring(rect.left) + L"\t" + std::to_wstring(rect.top) +
            L"\t" + std::to_wstring(rect.right - rect.left) + L"\t" + std::to_wstring(rect.bottom - rect.top));
    }
  }

  void Client() {
    RECT rect{};
    ::GetClientRect(Main(), &rect);
    Print(L"client\t" + std::to_wstring(rect.right) + L"\t" + std::to_wstring(rect.bottom));
  }

  void Click(int id, bool wait) {
    HWND button = ::GetDlgItem(Main(), id);
    if (!button) throw DriverError("no such button");
    if (!wait) {
      ::PostMessageW(button, BM_CLICK, 0, 0);
      return;
    }
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, static_cast<UINT>(kHandled.count()), &result)) {
      throw DriverError("the click was not handled in time");
    }
  }

  void Focus() {
    const HWND focus = FocusedWindow();
    std::wstring name = L"none";
    if (focus == Main()) name = L"main";
    else if (focus && ::GetParent(focus) == Main()) name = std::to_wstring(::GetDlgCtrlID(focus));
    Print(L"focus\t" + name);
  }

  void Tab() {
    const HWND before = FocusedWindow();
    HWND target = before ? before : Main();
    ::PostMessageW(target, WM_KEYDOWN, VK_TAB, 1);
    ::PostMessageW(target, WM_KEYUP, VK_TAB, 0xC0000001);
    if (!Eventually([&] { return FocusedWindow() != before; }, kHandled)) {
      throw DriverError("Tab did not move the focus");
    }
  }

  void Check(int row, unsigned image) { SetState(row, INDEXTOSTATEIMAGEMASK(image), LVIS_STATEIMAGEMASK); }

  void Idle() {
    if (!Eventually([&] { return ::IsWindowEnabled(::GetDlgItem(Main(), 1002)) != FALSE; }, kApplyEnded)) {
      throw DriverError("Apply did not end in time");
    }
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(Main(), WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(kHandled.count()), &result);
  }

  void Enabled(int id) {
    Print(L"enabled\t" + std::to_wstring(id) + L"\t" + (::IsWindowEnabled(::GetDlgItem(Main(), id)) ? L"1" : L"0"));
  }

  void WaitStatus(const std::wstring& prefix) {
    if (!Eventually([&] { return WindowText(::GetDlgItem(Main(), 1006)).starts_with(prefix); }, kHandled)) {
      throw DriverError("the status line did not show the text in time");
    }
  }

  void Filter(const std::wstring& text) {
    ::SendMessageW(::GetDlgItem(Main(), 1007), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }

  void Header(int column) {
    const HWND header = reinterpret_cast<HWND>(::SendMessageW(List(), LVM_GETHEADER, 0, 0));
    if (!header) throw DriverError("no header");
    RemoteBuffer remote(header);
    RECT rect{};
    remote.Write(0, &rect, sizeof rect);
    if (!::SendMessageW(header, HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(remote.at(0)))) {
      throw DriverError("no such column");
    }
    remote.Read(0, &rect, sizeof rect);
    const LPARAM point = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    ::SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, point);
    ::SendMessageW(header, WM_LBUTTONUP, 0, point);
  }

  // Until the list has painted what the fill left to paint: its update region
  // empties when its WM_PAINT handler begins, and a message sent to the
  // window's thread is handled once the handler has returned.
  void TimedFilter(const std::wstring& text) {
    const auto start = std::chrono::steady_clock::now();
    Filter(text);
    if (!Eventually([&] { return !::GetUpdateRect(List(), nullptr, FALSE); }, kHandled)) {
      throw DriverError("the list did not paint in time");
    }
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(Main(), WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(kHandled.count()), &result);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    Print(L"filtered\t" + std::to_wstring(elapsed.count()));
  }

  // The log-off messages, sent as Windows sends them: each returns when the
  // window's handler has returned.
  void QueryEndSession() {
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(Main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                               static_cast<UINT>(kHandled.count()), &answer)) {
      throw DriverError("WM_QUERYENDSESSION was not handled in time");
    }
    Print(L"queryendsession\t" + std::to_wstring(answer ? 1 : 0));
  }

  void EndSession(bool ending) {
    DWORD_PTR answer = 0;
    // The handler of an ending session waits for the Apply's write in flight and its restore.
    if (!::SendMessageTimeoutW(Main(), WM_ENDSESSION, ending ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                               static_cast<UINT>(kApplyEnded.count()), &answer)) {
      throw DriverError("WM_ENDSESSION was not handled in time");
    }
  }

  void Count() { Print(L"count\t" + std::to_wstring(RowCount())); }

  void Scroll() {
    Print(L"scroll\t" + std::to_wstring(::SendMessageW(List(), LVM_GETTOPINDEX, 0, 0)) + L"\t" +
          std::to_wstring(::SendMessageW(List(), LVM_GETCOUNTPERPAGE, 0, 0)));
  }

  void Select(int row) {
    SetState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SetState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }

  void Place() {
    for (int row = -1; (row = ListNext(row, LVNI_SELECTED)) >= 0;) {
      Print(L"selected\t" + std::to_wstring(row) + L"\t" + ItemText(row, 1));
    }
    const int focused = ListNext(-1, LVNI_FOCUSED);
    std::wstring sid;
    if (focused >= 0) sid = ItemText(focused, 1);
    Print(L"focused\t" + std::to_wstring(focused) + L"\t" + sid);
  }

  void Size(int width, int height) { ::SendMessageW(Main(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height)); }

  void DismissMessageBox() {
    HWND box = WaitForWindow(L"#32770", kTitle);
    std::wstring text;
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      wchar_t window_class[64] = {};
      ::GetClassNameW(child, window_class, 64);
      const std::wstring child_text = WindowText(child);
      if (std::wstring(window_class) == L"Static" && !child_text.empty()) text = child_text;
    }
    const bool owned = ::GetWindow(box, GW_OWNER) == Main();
    Print(L"msgbox\t" + WindowText(box) + L"\t" + OneLine(text) + L"\t" + (owned ? L"main" : L"other") + L"\t" +
          (::IsWindowEnabled(Main()) ? L"1" : L"0"));
    ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    if (!Eventually([&] { return !::IsWindow(box); }, kHandled)) throw DriverError("message box stayed open");
  }

 private:
  HWND List() {
    Main();
    return list_;
  }

  // LVM_SETITEMSTATE through the window's memory; row -1 is every row.
  void SetState(int row, UINT state, UINT mask) {
    RemoteBuffer remote(List());
    LVITEMW item{};
    item.stateMask = mask;
    item.state = state;
    remote.Write(0, &item, sizeof item);
    ::SendMessageW(List(), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote.at(0)));
  }

  int ListNext(int after, UINT flags) {
    return static_cast<int>(::SendMessageW(List(), LVM_GETNEXTITEM, after, MAKELPARAM(flags, 0)));
  }

  HWND FocusedWindow() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(Main(), nullptr), &info)) return nullptr;
    return info.hwndFocus;
  }

  std::wstring RemoteText(RemoteBuffer& remote) {
    std::vector<wchar_t> text(RemoteBuffer::kTextChars + 1, L'\0');
    remote.Read(RemoteBuffer::kTextOffset, text.data(), RemoteBuffer::kTextChars * sizeof(wchar_t));
    return text.data();
  }

  std::wstring ItemText(int row, int column) {
    RemoteBuffer remote(List());
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = reinterpret_cast<LPWSTR>(remote.at(RemoteBuffer::kTextOffset));
    item.cchTextMax = RemoteBuffer::kTextChars;
    remote.Write(0, &item, sizeof item);
    ::SendMessageW(List(), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at(0)));
    return RemoteText(remote);
  }

  HWND main_ = nullptr;
  HWND list_ = nullptr;
};

int Number(const std::vector<std::wstring>& args, std::size_t index) {
  if (index >= args.size()) throw DriverError("missing number");
  return std::stoi(args[index]);
}

// Runs one command line; 0 when every command succeeded, 2 (after a line
// "driver error: ...") when one failed.
int Run(const std::vector<std::wstring>& args) {
  Driver driver;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::wstring& command = args[i];
      if (command == L"wait") driver.Wait();
      else if (command == L"rows") driver.Rows();
      else if (command == L"status") driver.Status();
      else if (command == L"controls") driver.Controls();
      else if (command == L"columns") driver.Columns();
      else if (command == L"liststyle") driver.ListStyle();
      else if (command == L"rects") driver.Rects();
      else if (command == L"client") driver.Client();
      else if (command == L"click") driver.Click(Number(args, ++i), true);
      else if (command == L"post-click") driver.Click(Number(args, ++i), false);
      else if (command == L"check") {
        const int row = Number(args, ++i);
        driver.Check(row, static_cast<unsigned>(Number(args, ++i)));
      } else if (command == L"size") {
        const int width = Number(args, ++i);
        driver.Size(width, Number(args, ++i));
      } else if (command == L"msgbox") driver.DismissMessageBox();
      else if (command == L"nobox") {
        if (::FindWindowW(L"#32770", kTitle)) throw DriverError("a message box is open");
      } else if (command == L"focus") driver.Focus();
      else if (command == L"tab") driver.Tab();
      else if (command == L"idle") driver.Idle();
      else if (command == L"activate") ::SendMessageW(driver.Main(), WM_ACTIVATE, WA_ACTIVE, 0);
      else if (command == L"command") ::SendMessageW(driver.Main(), WM_COMMAND, Number(args, ++i), 0);
      else if (command == L"enabled") driver.Enabled(Number(args, ++i));
      else if (command == L"filter") {
        if (++i >= args.size()) throw DriverError("missing text");
        driver.Filter(args[i]);
      } else if (command == L"header") driver.Header(Number(args, ++i));
      else if (command == L"timed-filter") {
        if (++i >= args.size()) throw DriverError("missing text");
        driver.TimedFilter(args[i]);
      } else if (command == L"queryendsession") driver.QueryEndSession();
      else if (command == L"endsession") driver.EndSession(Number(args, ++i) != 0);
      else if (command == L"count") driver.Count();
      else if (command == L"scroll") driver.Scroll();
      else if (command == L"select") driver.Select(Number(args, ++i));
      else if (command == L"place") driver.Place();
      else if (command == L"wait-status") {
        if (++i >= args.size()) throw DriverError("missing text");
        driver.WaitStatus(args[i]);
      } else throw DriverError("unknown command");
    }
  } catch (const std::exception& e) {
    std::fprintf(stdout, "driver error: %s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (trembit::testing::AskedToServe(args)) return trembit::testing::ServeCommands(Run);
  return Run(args);
}
