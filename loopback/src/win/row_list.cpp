#include "win/row_list.h"

#include <commctrl.h>

#include "logic/layout.h"
#include "logic/texts.h"

namespace trembit::loopback {
namespace {

constexpr int kColumnWidths[] = {280, 300, 90};
constexpr const wchar_t* kColumnHeaders[] = {L"Application", L"SID", L"Loopback"};

}  // namespace

void RowList::AddColumns() {
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.cx = kColumnWidths[i];
    column.pszText = const_cast<wchar_t*>(kColumnHeaders[i]);
    column.iSubItem = i;
    ::SendMessageW(list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

ListPlace RowList::Place(const std::vector<RowData>& rows) const {
  ListPlace place;
  const auto key_of = [&](int item) -> std::optional<std::wstring> {
    const auto position = PositionOf(item);
    if (!position || *position >= rows.size()) return std::nullopt;
    return RowKey(rows[*position]);
  };
  for (int item = -1; (item = Next(item, LVNI_SELECTED)) >= 0;) {
    if (auto key = key_of(item)) place.selected.insert(std::move(*key));
  }
  if (const int focused = Next(-1, LVNI_FOCUSED); focused >= 0) place.focused = key_of(focused);
  return place;
}

void RowList::Fill(const std::vector<RowData>& rows, const std::vector<std::size_t>& shown, const ListPlace& place) {
  // Scrolled to once the list draws again: while its drawing is off, a list
  // may keep the scroll range of the rows it had before (Wine's does), and
  // would stop short of the focused row.
  const int focused = FillItems(rows, shown, place);
  if (focused >= 0) ::SendMessageW(list_, LVM_ENSUREVISIBLE, focused, FALSE);
}

int RowList::FillItems(const std::vector<RowData>& rows, const std::vector<std::size_t>& shown,
                       const ListPlace& place) {
  // Drawing and the change notifications are off while the list is filled,
  // and back on however the fill ends. The list is then redrawn as a whole,
  // as the documentation of WM_SETREDRAW asks: its frame (the client edge,
  // the scroll bars) and its header, a child window, too.
  struct Filling {
    RowList& list;
    explicit Filling(RowList& filled) : list(filled) {
      list.filling_ = true;
      ::SendMessageW(list.list_, WM_SETREDRAW, FALSE, 0);
    }
    ~Filling() {
      ::SendMessageW(list.list_, WM_SETREDRAW, TRUE, 0);
      ::RedrawWindow(list.list_, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
      list.filling_ = false;
    }
  } filling(*this);

  ::SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  ::SendMessageW(list_, LVM_SETITEMCOUNT, shown.size(), 0);
  int item = 0;
  int focused = -1;
  for (std::size_t position : shown) {
    const RowData& row = rows[position];
    UINT place_state = 0;
    if (!place.selected.empty() || place.focused) {
      const std::wstring key = RowKey(row);
      if (place.selected.contains(key)) place_state |= LVIS_SELECTED;
      if (focused < 0 && place.focused == key) place_state |= LVIS_FOCUSED;
    }
    if (!Append(item, row, position, place_state)) break;
    if (place_state & LVIS_FOCUSED) focused = item;
    ++item;
  }
  return focused;
}

int RowList::Count() const {
  return static_cast<int>(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
}

unsigned RowList::StateImage(int item) const {
  const auto state = static_cast<UINT>(::SendMessageW(list_, LVM_GETITEMSTATE, item, LVIS_STATEIMAGEMASK));
  return (state & LVIS_STATEIMAGEMASK) >> 12;
}

void RowList::SetStateImage(int item, unsigned image) {
  LVITEMW change{};
  change.stateMask = LVIS_STATEIMAGEMASK;
  change.state = INDEXTOSTATEIMAGEMASK(image);
  ::SendMessageW(list_, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&change));
}

std::optional<std::size_t> RowList::PositionOf(int item) const {
  LVITEMW query{};
  query.mask = LVIF_PARAM;
  query.iItem = item;
  if (!::SendMessageW(list_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query))) return std::nullopt;
  return static_cast<std::size_t>(query.lParam);
}

// The insertion carries the text, the position and the place; the check mark
// follows it, since a list with checkboxes gives every new item the unchecked
// image whatever the insertion asked for (Wine's does).
bool RowList::Append(int item, const RowData& row, std::size_t position, UINT place_state) {
  LVITEMW insert{};
  insert.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
  insert.iItem = item;
  insert.pszText = const_cast<wchar_t*>(row.shown_name.c_str());
  insert.lParam = static_cast<LPARAM>(position);
  insert.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  insert.state = place_state;
  const auto index = static_cast<int>(::SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  if (index < 0) return false;
  SetText(index, 1, row.sid_text);
  SetText(index, 2, std::wstring(row.exempt ? kExemptText : kBlockedText));
  SetStateImage(index, row.checked ? kCheckedImage : kUncheckedImage);
  return true;
}

int RowList::Next(int after, UINT flags) const {
  return static_cast<int>(::SendMessageW(list_, LVM_GETNEXTITEM, after, MAKELPARAM(flags, 0)));
}

void RowList::SetText(int item, int column, const std::wstring& text) {
  LVITEMW change{};
  change.iSubItem = column;
  change.pszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(list_, LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&change));
}

}  // namespace trembit::loopback
