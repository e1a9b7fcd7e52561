#include "win/loopback_window.h"

#include <commctrl.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "logic/apply_plan.h"
#include "logic/layout.h"
#include "logic/read_back.h"
#include "logic/refusal_search.h"
#include "logic/texts.h"
#include "trembit/utf.h"
#include "win/apply_job.h"
#include "win/exemption_model.h"
#include "win/loopback_api.h"

namespace trembit::loopback {
namespace {

constexpr const wchar_t* kButtonTexts[] = {L"Refresh", L"Select All", L"Apply", L"Close"};

HWND CreateChild(HWND parent, DWORD ex_style, const wchar_t* window_class, const wchar_t* text, DWORD style, int id) {
  return ::CreateWindowExW(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

void MoveControl(HWND window, int id, const ControlRect& rect) {
  if (HWND control = ::GetDlgItem(window, id)) {
    ::MoveWindow(control, rect.x, rect.y, rect.width, rect.height, TRUE);
  }
}

// Letter case folded by the system, for every script (the C library's
// towlower folds only A to Z in its default locale).
std::wstring FoldWithSystem(std::wstring_view text) {
  std::wstring folded(text);
  if (!folded.empty()) ::CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

// What ended an Apply that did not stand, as its message begins.
std::wstring FailureText(const ApplyOutcome& outcome) {
  switch (outcome.report.result.ending) {
    case ApplyEnding::kWriteBoundReached:
      return WriteBoundReached(kMaxApplyWrites, outcome.untried_names);
    case ApplyEnding::kInterrupted:
      return outcome.report.failure.empty() ? ApplyInterrupted(L"") : outcome.report.failure;
    case ApplyEnding::kCancelled:
      return std::wstring(kApplyCalledOff);
    case ApplyEnding::kKeptRefused:
      return KeptRefusedMessage(outcome.refused_names);
    default:
      return outcome.report.failure;
  }
}

// What a read of the configuration after an Apply found, measured against
// the SIDs `expected` there.
ApplyReadBack Measured(bool read, const std::wstring& error, const std::vector<std::wstring>& configured,
                       const std::vector<std::wstring>& expected) {
  if (read) return MeasureReadBack(configured, expected);
  ApplyReadBack found;
  found.read_error = error;
  return found;
}

// The SID texts of the list that stands after an Apply.
std::vector<std::wstring> StandingSids(const ApplyOutcome& outcome) {
  std::vector<std::wstring> texts;
  for (std::size_t position : outcome.report.result.written) texts.push_back(outcome.written[position]);
  return texts;
}

// The SID texts of the AppContainers whose SID Apply can write.
std::vector<std::wstring> WritableSids(const AppContainerList& list) {
  std::vector<std::wstring> texts;
  for (const AppContainerEntry& entry : list.entries) {
    if (entry.sid && !entry.sid_text.empty()) texts.push_back(entry.sid_text);
  }
  return texts;
}

}  // namespace

LoopbackWindow::LoopbackWindow() = default;

// A job still running is called off and waited for in WM_DESTROY; the
// window's end comes before the object's.
LoopbackWindow::~LoopbackWindow() = default;

bool LoopbackWindow::Create(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClassName;
  if (!::RegisterClassExW(&window_class)) return false;

  if (!::CreateWindowExW(0, kWindowClassName, kProgramTitle.data(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         760, 520, nullptr, nullptr, instance, this)) {
    return false;
  }
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
  FocusList();
  return true;
}

// No exception may unwind through the system's dispatch: one that escapes a
// handler (out of memory while building rows) leaves the message handled.
LRESULT CALLBACK LoopbackWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<LoopbackWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<LoopbackWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    return self->HandleMessage(message, wparam, lparam);
  } catch (...) {
    return 0;
  }
}

LRESULT LoopbackWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      RefreshList();
      return 0;
    case WM_SIZE:
      Layout(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam)) FocusList();
      return 0;
    case WM_NOTIFY:
      return OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
    case WM_COMMAND:
      if (OnCommand(LOWORD(wparam), HIWORD(wparam))) return 0;
      break;
    case kApplyProgressMessage:
      if (!close_pending_) SetStatus(ApplyingStatus(wparam, kMaxApplyWrites));
      return 0;
    case kApplyDoneMessage:
      FinishApply();
      return 0;
    case WM_CLOSE:
      RequestClose();
      return 0;
    // While an Apply runs the window asks Windows not to end the session (with
    // the shutdown block reason the job holds, which Windows shows). When the
    // session ends all the same, the process may end at any moment once
    // WM_ENDSESSION returns: the Apply is called off and ends here, with at
    // most the write in flight and the restore of the snapshot.
    case WM_QUERYENDSESSION:
      return apply_ ? FALSE : TRUE;
    case WM_ENDSESSION:
      if (wparam && apply_) EndApplyAtSessionEnd();
      return 0;
    case WM_DESTROY:
      apply_.reset();  // an Apply still running is called off and waited for
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      list_ = RowList();
      status_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT LoopbackWindow::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != list_.handle()) return 0;
  // TRUE: no LVN_DELETEITEM for each of the thousands of rows a refill deletes.
  if (header.code == LVN_DELETEALLITEMS) return TRUE;
  if (header.code == LVN_ITEMCHANGED) {
    OnListItemChanged(reinterpret_cast<const NMLISTVIEW&>(header));
  } else if (header.code == LVN_COLUMNCLICK) {
    sort_ = SortAfterClick(sort_, reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
    ShowRows();
  }
  return 0;
}

// By the control's id; false for ids the window does not know.
bool LoopbackWindow::OnCommand(int id, int code) {
  switch (id) {
    case kFilterId:
      if (code == EN_CHANGE) OnFilterChanged();
      return true;
    case kRefreshId:
      RefreshList();
      return true;
    case kSelectAllId:
      ToggleAllChecks();
      return true;
    case kApplyId:
      ApplySelection();
      return true;
    case kCloseId:
      RequestClose();
      return true;
    default:
      return false;
  }
}

// The filter, the list and the buttons are tab stops, in that order: the
// dialog manager's keyboard navigation (IsDialogMessageW in the loop) moves
// the focus between them.
void LoopbackWindow::CreateControls() {
  list_ = RowList(
      CreateChild(window_, WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, kListId));
  if (list_) {
    ::SendMessageW(list_.handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
  }
  for (int i = 0; i < 4; ++i) {
    CreateChild(window_, 0, L"BUTTON", kButtonTexts[i], WS_TABSTOP, kRefreshId + i);
  }
  status_ = CreateChild(window_, 0, L"STATIC", L"", 0, kStatusId);
  // Created last, so that the other controls keep their creation order, and moved to
  // the front of the tab order.
  if (HWND filter = CreateChild(window_, WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kFilterId)) {
    ::SetWindowPos(filter, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  if (list_) list_.AddColumns();
}

void LoopbackWindow::Layout(int width, int height) {
  const WindowLayout layout = ComputeLayout(width, height);
  MoveControl(window_, kFilterId, layout.filter);
  MoveControl(window_, kListId, layout.list);
  for (int i = 0; i < 4; ++i) MoveControl(window_, kRefreshId + i, layout.buttons[i]);
  MoveControl(window_, kStatusId, layout.status);
}

void LoopbackWindow::SetStatus(const std::wstring& text) {
  if (status_) ::SetWindowTextW(status_, text.c_str());
}

void LoopbackWindow::FocusList() {
  if (list_) ::SetFocus(list_.handle());
}

// Refresh, Select All and Apply wait while an Apply runs; Apply also until a
// read succeeded. A control that is disabled loses the keyboard focus: the
// list takes it, so that the keyboard keeps working in the active window.
void LoopbackWindow::UpdateButtons() {
  if (!window_) return;
  const bool busy = apply_ != nullptr;
  const auto enable = [&](int id, bool enabled) {
    if (HWND control = ::GetDlgItem(window_, id)) ::EnableWindow(control, enabled ? TRUE : FALSE);
  };
  enable(kRefreshId, !busy);
  enable(kSelectAllId, !busy);
  enable(kApplyId, !busy && configuration_read_);
  const HWND focus = ::GetFocus();
  if (::GetActiveWindow() == window_ && (!focus || !::IsWindowEnabled(focus))) FocusList();
}

// Message boxes are owned by the main window, which they disable while open:
// Apply cannot be pressed again until the box is dismissed. The list has the
// keyboard focus again once the box is gone.
void LoopbackWindow::ShowMessage(const std::wstring& text, UINT icon) {
  ::MessageBoxW(window_, text.c_str(), kProgramTitle.data(), MB_OK | icon);
  FocusList();
}

// Fills the list with the rows the filter matches, in the chosen order, the
// selection and the focus where they were.
void LoopbackWindow::ShowRows() {
  if (list_) ShowRows(list_.Place(rows_));
}

void LoopbackWindow::ShowRows(const ListPlace& place) {
  if (list_) list_.Fill(rows_, ShownRows(rows_, filter_, sort_, &FoldWithSystem), place);
}

// A check mark set in the list (by the user, Select All or a test) goes into
// the row it shows.
void LoopbackWindow::OnListItemChanged(const NMLISTVIEW& change) {
  if (list_.filling() || !(change.uChanged & LVIF_STATE)) return;
  if (!((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK)) return;
  const auto position = list_.PositionOf(change.iItem);
  if (!position || *position >= rows_.size()) return;
  rows_[*position].checked = ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) != kUncheckedImage;
}

void LoopbackWindow::OnFilterChanged() {
  wchar_t text[256] = {};
  ::GetWindowTextW(::GetDlgItem(window_, kFilterId), text, 256);
  filter_ = text;
  ShowRows();
}

// The rows and the status line from a fresh enumeration and read; the rows'
// check marks show what the system holds, except those the user changed since
// the last read when `marks` says to keep them.
LoopbackWindow::ReadOutcome LoopbackWindow::ReloadRows(UserMarks marks) {
  ReadOutcome outcome;
  const ListPlace place = list_ ? list_.Place(rows_) : ListPlace{};
  std::vector<RowData> before;
  if (marks == UserMarks::kKeep) before = std::move(rows_);
  rows_.clear();
  ShowRows({});
  SetStatus(std::wstring(kReadingStatus));
  configuration_read_ = false;
  const LoopbackExpected<AppContainerList> list = EnumerateAppContainers();
  if (!list) {
    outcome.error = list.error().text;
    SetStatus(outcome.error);
    return outcome;
  }
  LoopbackExpected<ExemptionConfig> config = ReadExemptions();
  if (!config) {
    outcome.error = config.error().text;
    SetStatus(outcome.error);
    return outcome;
  }
  configuration_read_ = true;
  shown_configuration_ = config->sid_texts;
  for (const AppContainerEntry& entry : list->entries) {
    const bool exempt = ContainsSid(config->sid_texts, entry.sid_text);
    rows_.push_back({entry.display_name, entry.container_name, entry.ShownName(), entry.sid_text, exempt, exempt});
  }
  KeepUserMarks(before, rows_);
  ShowRows(place);
  SetStatus(ListSummary(rows_.size(), config->sid_texts.size()));
  outcome.read = true;
  outcome.sid_texts = std::move(config->sid_texts);
  return outcome;
}

LoopbackWindow::ReadOutcome LoopbackWindow::Reload(UserMarks marks) {
  ReadOutcome outcome = ReloadRows(marks);
  UpdateButtons();
  return outcome;
}

void LoopbackWindow::RefreshList() {
  if (!list_ || apply_) return;
  Reload();
}

void LoopbackWindow::ToggleAllChecks() {
  if (!list_ || apply_) return;
  const int rows = list_.Count();
  if (rows <= 0) return;
  const unsigned target = SelectAllTarget(list_.StateImage(0));
  for (int row = 0; row < rows; ++row) list_.SetStateImage(row, target);
}

void LoopbackWindow::ApplySelection() {
  if (!list_ || apply_) return;
  // Without a successful read Apply writes nothing: the binding's own
  // message when it is missing, otherwise why Apply is not possible.
  if (!configuration_read_) {
    const LoopbackApi& api = GetLoopbackApi();
    SetStatus(api.available ? std::wstring(kApplyNeedsRead) : api.error.text);
    return;
  }
  LoopbackExpected<AppContainerList> fresh = EnumerateAppContainers();
  if (!fresh) {
    SetStatus(fresh.error().text);
    return;
  }
  // The snapshot: what the system holds right before the writes.
  LoopbackExpected<ExemptionConfig> snapshot = ReadExemptions();
  if (!snapshot) {
    SetStatus(snapshot.error().text + L" " + std::wstring(kApplyNeedsRead));
    return;
  }
  // Every row counts, shown or hidden by the filter.
  std::vector<RowChoice> choices;
  for (const RowData& row : rows_) choices.push_back({row.sid_text, row.checked});
  const ApplyPlan plan = PlanApply(choices, shown_configuration_, WritableSids(*fresh), snapshot->sid_texts);
  if (plan.changed_elsewhere) {
    // Another program changed the exemptions since the rows were read: the
    // rows show them now, and the user decides again.
    if (Reload(UserMarks::kKeep).read) SetStatus(std::wstring(kChangedElsewhere));
    return;
  }
  try {
    apply_ = ApplyJob::Start(window_, std::move(*fresh), std::move(*snapshot), plan);
  } catch (const std::exception& e) {  // no thread (or no memory): nothing runs, nothing was written
    SetStatus(ApplyNotStarted(ToUtf16Lossy(e.what())));
    return;
  }
  UpdateButtons();
  SetStatus(ApplyingStatus(1, kMaxApplyWrites));
}

// The Apply's end, on the window's thread: read the configuration back and
// say what the system holds.
void LoopbackWindow::FinishApply() {
  if (!apply_) return;
  const ApplyOutcome outcome = apply_->Finish();
  apply_.reset();
  if (close_pending_) {
    CloseAfterApply(outcome);
    return;
  }
  // Every message comes from what the system holds now, read back.
  const ReadOutcome read_back = Reload();
  if (Stands(outcome.report.result.ending)) {
    ReportStanding(outcome, Measured(read_back.read, read_back.error, read_back.sid_texts, StandingSids(outcome)));
    return;
  }
  const ApplyReadBack found = Measured(read_back.read, read_back.error, read_back.sid_texts, outcome.snapshot);
  const std::wstring message = FailedApplyMessage(FailureText(outcome), outcome.report.restore_error, found);
  SetStatus(message);
  ShowMessage(message, MB_ICONERROR);
}

// An Apply that stood: the refresh's own status texts say what is exempt,
// unless the system holds other exemptions than those written (a change made
// elsewhere meanwhile) or refused some.
void LoopbackWindow::ReportStanding(const ApplyOutcome& outcome, const ApplyReadBack& found) {
  if (outcome.report.result.ending == ApplyEnding::kWritten) {
    if (found.read && !found.as_expected) SetStatus(WrittenButDiffers(found));
    return;
  }
  if (found.read) SetStatus(RefusedSummary(found.held, outcome.refused_names));
  ShowMessage(RefusedMessage(outcome.refused_names, found), MB_ICONWARNING);
}

void LoopbackWindow::EndApplyAtSessionEnd() {
  apply_->CallOff();
  apply_->Finish();
  apply_.reset();
  UpdateButtons();
  // A Close that waited for the Apply goes on (should the session not end after all).
  if (close_pending_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

// Close came during the Apply. When the Apply did not stand and the system no
// longer holds what it held before (the restore failed), a box says what it
// holds now before the window goes: the user must not leave believing that
// nothing changed.
void LoopbackWindow::CloseAfterApply(const ApplyOutcome& outcome) {
  if (!Stands(outcome.report.result.ending)) {
    const LoopbackExpected<ExemptionConfig> config = ReadExemptions();
    const ApplyReadBack found = config ? MeasureReadBack(config->sid_texts, outcome.snapshot)
                                       : Measured(false, config.error().text, {}, outcome.snapshot);
    if (!found.read || !found.as_expected) {
      const std::wstring message = FailedApplyMessage(FailureText(outcome), outcome.report.restore_error, found);
      SetStatus(message);
      ::MessageBoxW(window_, message.c_str(), kProgramTitle.data(), MB_OK | MB_ICONERROR);
    }
  }
  ::DestroyWindow(window_);
}

// The window closes once an Apply in progress has ended: its write in flight
// finishes and the configuration read before it is written back.
void LoopbackWindow::RequestClose() {
  if (!apply_) {
    ::DestroyWindow(window_);
    return;
  }
  close_pending_ = true;
  apply_->CallOff();
  SetStatus(std::wstring(kClosingStatus));
}

int RunWindow(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&controls);

  LoopbackWindow window;
  if (!window.Create(instance)) return 1;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(window.handle(), &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return 0;
}

}  // namespace trembit::loopback
