#include "win/loopback_window.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "logic/layout.h"
#include "logic/texts.h"
#include "win/exemption_model.h"

namespace trembit::loopback {
namespace {

// Set while the window is created; the window is the process's only one.
HWND g_window = nullptr;
HWND g_list = nullptr;
HWND g_status = nullptr;

constexpr int kColumnWidths[] = {280, 300, 90};
constexpr const wchar_t* kColumnHeaders[] = {L"Application", L"SID", L"Loopback"};
constexpr const wchar_t* kButtonTexts[] = {L"Refresh", L"Select All", L"Apply", L"Close"};

void SetStatus(const std::wstring& text) {
  if (g_status) ::SetWindowTextW(g_status, text.c_str());
}

HWND CreateChild(HWND parent, DWORD ex_style, const wchar_t* window_class, const wchar_t* text, DWORD style, int id) {
  return ::CreateWindowExW(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

// Message boxes are owned by the main window, which they disable while open:
// Apply cannot be pressed again until the box is dismissed.
void ShowMessage(const std::wstring& text, UINT icon) {
  ::MessageBoxW(g_window, text.c_str(), kProgramTitle.data(), MB_OK | icon);
}

// The list and the buttons are tab stops: the dialog manager's keyboard
// navigation (IsDialogMessageW in the loop) moves the focus between them.
void CreateControls(HWND window) {
  g_window = window;
  g_list =
      CreateChild(window, WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, kListId);
  if (g_list) {
    ::SendMessageW(g_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
  }
  for (int i = 0; i < 4; ++i) {
    CreateChild(window, 0, L"BUTTON", kButtonTexts[i], WS_TABSTOP, kRefreshId + i);
  }
  g_status = CreateChild(window, 0, L"STATIC", L"", 0, kStatusId);
  if (!g_list) return;
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.cx = kColumnWidths[i];
    column.pszText = const_cast<wchar_t*>(kColumnHeaders[i]);
    column.iSubItem = i;
    ::SendMessageW(g_list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

void MoveControl(HWND window, int id, const ControlRect& rect) {
  if (HWND control = ::GetDlgItem(window, id)) {
    ::MoveWindow(control, rect.x, rect.y, rect.width, rect.height, TRUE);
  }
}

void ApplyLayout(HWND window, int width, int height) {
  const WindowLayout layout = ComputeLayout(width, height);
  MoveControl(window, kListId, layout.list);
  for (int i = 0; i < 4; ++i) MoveControl(window, kRefreshId + i, layout.buttons[i]);
  MoveControl(window, kStatusId, layout.status);
}

unsigned RowStateImage(int row) {
  const auto state = static_cast<UINT>(::SendMessageW(g_list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
  return (state & LVIS_STATEIMAGEMASK) >> 12;
}

void SetRowStateImage(int row, unsigned image) {
  LVITEMW item{};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(image);
  ::SendMessageW(g_list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

void SetRowText(int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(g_list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

std::wstring RowText(int row, int column) {
  wchar_t buffer[256] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 256;
  ::SendMessageW(g_list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return buffer;
}

// Appends one row for `entry`; false when the list refuses the insertion.
bool AppendRow(int index, const AppContainerEntry& entry, bool exempt) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<wchar_t*>(entry.ShownName().c_str());
  const auto row = static_cast<int>(::SendMessageW(g_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (row < 0) return false;
  SetRowText(row, 1, entry.sid_text);
  SetRowText(row, 2, exempt ? L"Exempt" : L"Blocked");
  SetRowStateImage(row, exempt ? kCheckedImage : kUncheckedImage);
  return true;
}

LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      CreateControls(window);
      RefreshList();
      return 0;
    case WM_SIZE:
      ApplyLayout(window, LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kRefreshId:
          RefreshList();
          return 0;
        case kSelectAllId:
          ToggleAllChecks();
          return 0;
        case kApplyId:
          ApplySelection();
          return 0;
        case kCloseId:
          ::DestroyWindow(window);
          return 0;
        default:
          break;
      }
      break;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      g_window = nullptr;
      g_list = nullptr;
      g_status = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// No exception may unwind through the system's dispatch: one that escapes a
// handler (out of memory while building rows) leaves the message handled.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  try {
    return HandleMessage(window, message, wparam, lparam);
  } catch (...) {
    return 0;
  }
}

}  // namespace

void RefreshList() {
  if (!g_list) return;
  ::SendMessageW(g_list, LVM_DELETEALLITEMS, 0, 0);
  SetStatus(std::wstring(kReadingStatus));
  std::wstring error;
  AppContainerList list;
  if (!EnumerateAppContainers(list, error)) {
    SetStatus(error);
    return;
  }
  ExemptionConfig config;
  if (!ReadExemptions(config, error)) {
    SetStatus(error);
    return;
  }
  int rows = 0;
  for (const AppContainerEntry& entry : list.entries) {
    if (!AppendRow(rows, entry, ContainsSid(config.sid_texts, entry.sid_text))) break;
    ++rows;
  }
  SetStatus(ListSummary(rows, config.sid_texts.size()));
}

void ToggleAllChecks() {
  if (!g_list) return;
  const auto rows = static_cast<int>(::SendMessageW(g_list, LVM_GETITEMCOUNT, 0, 0));
  if (rows <= 0) return;
  const unsigned target = SelectAllTarget(RowStateImage(0));
  for (int row = 0; row < rows; ++row) SetRowStateImage(row, target);
}

void ApplySelection() {
  if (!g_list) return;
  const auto rows = static_cast<int>(::SendMessageW(g_list, LVM_GETITEMCOUNT, 0, 0));
  std::wstring error;
  AppContainerList fresh;  // owns the SIDs written below
  if (!EnumerateAppContainers(fresh, error)) {
    SetStatus(error);
    return;
  }
  std::vector<const AppContainerEntry*> checked;
  for (int row = 0; row < rows; ++row) {
    if (RowStateImage(row) == kUncheckedImage) continue;
    // A row without SID text stands for an AppContainer whose SID is unusable;
    // looking up the empty text could pick such an entry's invalid SID.
    const std::wstring sid_text = RowText(row, 1);
    if (sid_text.empty()) continue;
    const AppContainerEntry* entry = FindBySid(fresh.entries, sid_text);
    if (entry && entry->sid) checked.push_back(entry);
  }
  std::vector<PSID> sids;
  for (const AppContainerEntry* entry : checked) sids.push_back(entry->sid);
  std::vector<std::size_t> refused;
  if (!WriteExemptionsSkippingRefused(sids, refused, error)) {
    SetStatus(error);
    ShowMessage(error, MB_ICONERROR);
    return;
  }
  const std::size_t written = sids.size() - refused.size();
  SetStatus(AppliedSummary(written));
  RefreshList();
  if (refused.empty()) return;
  // Said after the refresh, whose own status texts would hide it.
  std::vector<std::wstring> names;
  for (std::size_t index : refused) {
    const AppContainerEntry& entry = *checked[index];
    names.push_back(entry.ShownName().empty() ? entry.sid_text : entry.ShownName());
  }
  SetStatus(RefusedSummary(written, names));
  ShowMessage(RefusedMessage(written, names), MB_ICONWARNING);
}

int RunWindow(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&controls);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClassName;
  if (!::RegisterClassExW(&window_class)) return 1;

  HWND window = ::CreateWindowExW(0, kWindowClassName, kProgramTitle.data(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 760, 520, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(window, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return 0;
}

}  // namespace trembit::loopback
