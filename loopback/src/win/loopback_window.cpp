#include "win/loopback_window.h"

#include <commctrl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logic/layout.h"
#include "logic/refusal_search.h"
#include "logic/row_view.h"
#include "logic/texts.h"
#include "win/exemption_model.h"
#include "win/loopback_api.h"

namespace trembit::loopback {
namespace {

// Set while the window is created; the window is the process's only one.
HWND g_window = nullptr;
HWND g_list = nullptr;
HWND g_status = nullptr;
// Whether the last refresh read the configuration: Apply needs to know what is
// configured before it writes.
bool g_configuration_read = false;
// Close was asked for while an Apply runs: the window closes when it has ended.
bool g_close_pending = false;

// Every enumerated AppContainer with its check mark, in the enumeration's
// order; the list shows those the filter matches, sorted by the header last
// clicked. Each list item's lParam is its position here.
std::vector<RowData> g_rows;
std::wstring g_filter;
RowSort g_sort;
// Set while the list is being filled: its change notifications then only echo
// the rows.
bool g_filling = false;

// Posted by the Apply worker: the write it is about to make (wParam, from 1),
// and its end.
constexpr UINT kApplyProgressMessage = WM_APP + 1;
constexpr UINT kApplyDoneMessage = WM_APP + 2;

// One Apply running on its worker thread. The worker reads only what is set
// before it starts and writes only `report`, which the window reads after
// joining it.
struct ApplyJob {
  AppContainerList fresh;    // owns the SIDs written
  ExemptionConfig snapshot;  // the configuration before Apply, owns its SIDs
  std::vector<const AppContainerEntry*> selected;
  std::vector<std::size_t> kept;
  std::atomic<bool> cancelled{false};
  ApplyReport report;
  std::thread worker;

  ~ApplyJob() {
    if (!worker.joinable()) return;
    cancelled = true;
    worker.join();
  }
};
std::unique_ptr<ApplyJob> g_apply;

constexpr int kColumnWidths[] = {280, 300, 90};
constexpr const wchar_t* kColumnHeaders[] = {L"Application", L"SID", L"Loopback"};
constexpr const wchar_t* kButtonTexts[] = {L"Refresh", L"Select All", L"Apply", L"Close"};

void SetStatus(const std::wstring& text) {
  if (g_status) ::SetWindowTextW(g_status, text.c_str());
}

void FocusList() {
  if (g_list) ::SetFocus(g_list);
}

void EnableControl(int id, bool enabled) {
  if (!g_window) return;
  if (HWND control = ::GetDlgItem(g_window, id)) ::EnableWindow(control, enabled ? TRUE : FALSE);
}

// Refresh, Select All and Apply wait while an Apply runs; Apply also until a
// read succeeded. A control that is disabled loses the keyboard focus: the
// list takes it, so that the keyboard keeps working in the active window.
void UpdateButtons() {
  const bool busy = g_apply != nullptr;
  EnableControl(kRefreshId, !busy);
  EnableControl(kSelectAllId, !busy);
  EnableControl(kApplyId, !busy && g_configuration_read);
  const HWND focus = ::GetFocus();
  if (g_window && ::GetActiveWindow() == g_window && (!focus || !::IsWindowEnabled(focus))) FocusList();
}

HWND CreateChild(HWND parent, DWORD ex_style, const wchar_t* window_class, const wchar_t* text, DWORD style, int id) {
  return ::CreateWindowExW(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

// Message boxes are owned by the main window, which they disable while open:
// Apply cannot be pressed again until the box is dismissed. The list has the
// keyboard focus again once the box is gone.
void ShowMessage(const std::wstring& text, UINT icon) {
  ::MessageBoxW(g_window, text.c_str(), kProgramTitle.data(), MB_OK | icon);
  FocusList();
}

// The filter, the list and the buttons are tab stops, in that order: the
// dialog manager's keyboard navigation (IsDialogMessageW in the loop) moves
// the focus between them.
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
  // Created last, so that the other controls keep their creation order, and moved to
  // the front of the tab order.
  if (HWND filter = CreateChild(window, WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kFilterId)) {
    ::SetWindowPos(filter, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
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
  MoveControl(window, kFilterId, layout.filter);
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

// Appends the row at `position` of g_rows to the list; false when the list
// refuses the insertion.
bool AppendRow(int index, std::size_t position) {
  const RowData& data = g_rows[position];
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = index;
  item.pszText = const_cast<wchar_t*>(data.shown_name.c_str());
  item.lParam = static_cast<LPARAM>(position);
  const auto row = static_cast<int>(::SendMessageW(g_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (row < 0) return false;
  SetRowText(row, 1, data.sid_text);
  SetRowText(row, 2, data.exempt ? L"Exempt" : L"Blocked");
  SetRowStateImage(row, data.checked ? kCheckedImage : kUncheckedImage);
  return true;
}

// Letter case folded by the system, for every script (the C library's
// towlower folds only A to Z in its default locale).
std::wstring FoldWithSystem(std::wstring_view text) {
  std::wstring folded(text);
  if (!folded.empty()) ::CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

// Fills the list with the rows the filter matches, in the chosen order.
void ShowRows() {
  if (!g_list) return;
  g_filling = true;
  ::SendMessageW(g_list, LVM_DELETEALLITEMS, 0, 0);
  int index = 0;
  for (std::size_t position : ShownRows(g_rows, g_filter, g_sort, &FoldWithSystem)) {
    if (!AppendRow(index, position)) break;
    ++index;
  }
  g_filling = false;
}

// A check mark set in the list (by the user, Select All or a test) goes into
// the row it shows.
void OnListItemChanged(const NMLISTVIEW& change) {
  if (g_filling || !(change.uChanged & LVIF_STATE)) return;
  if (!((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK)) return;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = change.iItem;
  if (!::SendMessageW(g_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return;
  const auto position = static_cast<std::size_t>(item.lParam);
  if (position >= g_rows.size()) return;
  g_rows[position].checked = ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) != kUncheckedImage;
}

void OnFilterChanged() {
  wchar_t text[256] = {};
  ::GetWindowTextW(::GetDlgItem(g_window, kFilterId), text, 256);
  g_filter = text;
  ShowRows();
}

// What a refresh read: the configured SID texts, or why it could not.
struct ReadOutcome {
  bool read = false;
  std::wstring error;
  std::vector<std::wstring> sid_texts;
};

// The rows and the status line from a fresh enumeration and read; the rows'
// check marks show what the system holds.
ReadOutcome ReloadRows() {
  ReadOutcome outcome;
  g_rows.clear();
  ShowRows();
  SetStatus(std::wstring(kReadingStatus));
  g_configuration_read = false;
  const WideExpected<AppContainerList> list = EnumerateContainers();
  if (!list) {
    outcome.error = list.error();
    SetStatus(outcome.error);
    return outcome;
  }
  WideExpected<ExemptionConfig> config = ReadConfiguration();
  if (!config) {
    outcome.error = config.error();
    SetStatus(outcome.error);
    return outcome;
  }
  g_configuration_read = true;
  for (const AppContainerEntry& entry : list->entries) {
    const bool exempt = ContainsSid(config->sid_texts, entry.sid_text);
    g_rows.push_back({entry.display_name, entry.container_name, entry.ShownName(), entry.sid_text, exempt, exempt});
  }
  ShowRows();
  SetStatus(ListSummary(g_rows.size(), config->sid_texts.size()));
  outcome.read = true;
  outcome.sid_texts = std::move(config->sid_texts);
  return outcome;
}

ReadOutcome Reload() {
  ReadOutcome outcome = ReloadRows();
  UpdateButtons();
  return outcome;
}

// The name a message gives a container: its shown name, or its SID text.
std::wstring NameOf(const AppContainerEntry& entry) {
  return entry.ShownName().empty() ? entry.sid_text : entry.ShownName();
}

std::vector<std::wstring> NamesOf(const ApplyJob& job, const std::vector<std::size_t>& positions) {
  std::vector<std::wstring> names;
  for (std::size_t position : positions) names.push_back(NameOf(*job.selected[position]));
  return names;
}

// The Apply's end, on the window's thread: read the configuration back and
// say what the system holds.
void FinishApply() {
  if (!g_apply) return;
  const std::unique_ptr<ApplyJob> job = std::move(g_apply);
  job->worker.join();
  if (g_close_pending) {
    ::DestroyWindow(g_window);
    return;
  }
  const ApplyReport& report = job->report;
  const ApplyResult& result = report.result;
  switch (result.ending) {
    case ApplyEnding::kWritten:
      SetStatus(AppliedSummary(result.written.size()));
      Reload();
      return;
    case ApplyEnding::kWrittenWithoutRefused: {
      const ReadOutcome read_back = Reload();
      const std::vector<std::wstring> names = NamesOf(*job, result.refused);
      // Said after the refresh, whose own status texts would hide it.
      if (read_back.read) SetStatus(RefusedSummary(result.written.size(), names));
      ShowMessage(RefusedMessage(result.written.size(), names), MB_ICONWARNING);
      return;
    }
    default:
      break;
  }
  const std::wstring failure = result.ending == ApplyEnding::kWriteBoundReached
                                   ? WriteBoundReached(kMaxApplyWrites, NamesOf(*job, result.untried))
                                   : report.failure;
  const ReadOutcome read_back = Reload();
  const ApplyReadBack found{read_back.read, read_back.error, SameSids(read_back.sid_texts, job->snapshot.sid_texts),
                            read_back.sid_texts.size()};
  const std::wstring message = FailedApplyMessage(failure, report.restore_error, found);
  SetStatus(message);
  ShowMessage(message, MB_ICONERROR);
}

// The window closes once an Apply in progress has ended: its write in flight
// finishes and the configuration read before it is written back.
void RequestClose(HWND window) {
  if (!g_apply) {
    ::DestroyWindow(window);
    return;
  }
  g_close_pending = true;
  g_apply->cancelled = true;
  SetStatus(std::wstring(kClosingStatus));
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
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam)) FocusList();
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->hwndFrom == g_list && header->code == LVN_ITEMCHANGED) {
        OnListItemChanged(*reinterpret_cast<const NMLISTVIEW*>(lparam));
      } else if (header->hwndFrom == g_list && header->code == LVN_COLUMNCLICK) {
        g_sort = SortAfterClick(g_sort, reinterpret_cast<const NMLISTVIEW*>(lparam)->iSubItem);
        ShowRows();
      }
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kFilterId:
          if (HIWORD(wparam) == EN_CHANGE) OnFilterChanged();
          return 0;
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
          RequestClose(window);
          return 0;
        default:
          break;
      }
      break;
    case kApplyProgressMessage:
      if (!g_close_pending) SetStatus(ApplyingStatus(wparam, kMaxApplyWrites));
      return 0;
    case kApplyDoneMessage:
      FinishApply();
      return 0;
    case WM_CLOSE:
      RequestClose(window);
      return 0;
    case WM_DESTROY:
      g_apply.reset();  // an Apply still running is called off and waited for
      g_rows.clear();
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

// Starts the Apply's writes on a worker thread; the window keeps answering and
// shows each write's number.
void StartApply(std::unique_ptr<ApplyJob> job) {
  g_apply = std::move(job);
  ApplyJob* running = g_apply.get();
  const HWND window = g_window;
  UpdateButtons();
  SetStatus(ApplyingStatus(1, kMaxApplyWrites));
  running->worker = std::thread([running, window] {
    std::vector<PSID> sids;
    for (const AppContainerEntry* entry : running->selected) sids.push_back(entry->sid);
    running->report =
        ApplyExemptions(sids, running->kept, running->snapshot, running->cancelled,
                        [window](std::size_t write) { ::PostMessageW(window, kApplyProgressMessage, write, 0); });
    ::PostMessageW(window, kApplyDoneMessage, 0, 0);
  });
}

}  // namespace

void RefreshList() {
  if (!g_list || g_apply) return;
  Reload();
}

void ToggleAllChecks() {
  if (!g_list || g_apply) return;
  const auto rows = static_cast<int>(::SendMessageW(g_list, LVM_GETITEMCOUNT, 0, 0));
  if (rows <= 0) return;
  const unsigned target = SelectAllTarget(RowStateImage(0));
  for (int row = 0; row < rows; ++row) SetRowStateImage(row, target);
}

void ApplySelection() {
  if (!g_list || g_apply) return;
  // Without a successful read Apply writes nothing: the binding's own
  // message when it is missing, otherwise why Apply is not possible.
  if (!g_configuration_read) {
    const LoopbackApi& api = GetLoopbackApi();
    SetStatus(api.available ? std::wstring(kApplyNeedsRead) : api.error_text);
    return;
  }
  WideExpected<AppContainerList> fresh = EnumerateContainers();
  if (!fresh) {
    SetStatus(fresh.error());
    return;
  }
  // The snapshot: what the system holds right before the writes.
  WideExpected<ExemptionConfig> snapshot = ReadConfiguration();
  if (!snapshot) {
    SetStatus(snapshot.error() + L" " + std::wstring(kApplyNeedsRead));
    return;
  }
  auto job = std::make_unique<ApplyJob>();
  job->fresh = std::move(*fresh);
  job->snapshot = std::move(*snapshot);
  // Every row counts, shown or hidden by the filter.
  std::vector<RowChoice> choices;
  for (const RowData& row : g_rows) choices.push_back({row.sid_text, row.checked});
  // A row without SID text stands for an AppContainer whose SID is unusable;
  // looking up the empty text could pick such an entry's invalid SID, so
  // SelectedSids leaves those rows out.
  std::vector<std::wstring> texts;
  for (const std::wstring& sid_text : SelectedSids(choices)) {
    const AppContainerEntry* entry = FindBySid(job->fresh.entries, sid_text);
    if (!entry || !entry->sid) continue;
    job->selected.push_back(entry);
    texts.push_back(sid_text);
  }
  job->kept = StillSelected(texts, job->snapshot.sid_texts);
  StartApply(std::move(job));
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
  FocusList();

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
