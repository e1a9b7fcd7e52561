#pragma once
// The loopback manager's test fakes and fixtures, in one place: the recording
// fake system the refusal search writes to, and sample rows of the window.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "logic/refusal_search.h"
#include "logic/row_view.h"

namespace trembit::loopback {

// A system that refuses every write holding a member for which `refuses`
// says so, and records each write it was asked for; the restore of the
// configuration before Apply is recorded as the list {kRestore}, followed by
// the members it was to leave out.
inline constexpr std::size_t kRestore = static_cast<std::size_t>(-1);
using Members = std::vector<std::size_t>;

struct FakeSystem {
  std::function<bool(const Members&)> refuses;
  std::size_t fail_on_write = 0;  // 1-based write that fails with `fail_code`; 0: none
  std::uint32_t fail_code = 5;
  std::size_t throw_on_write = 0;  // 1-based write that throws std::bad_alloc before it reaches the system
  std::vector<Members> writes = {};

  ApplyResult Apply(std::size_t count, const Members& kept = {}) {
    return ApplyWithRefusalSearch(
        count, kept, [this](const Members& members) { return Write(members); },
        [this](const Members& left_out) { return Restore(left_out); });
  }

  std::uint32_t Restore(const Members& left_out) {
    writes.push_back({kRestore});
    writes.back().insert(writes.back().end(), left_out.begin(), left_out.end());
    return 0u;
  }

  std::uint32_t Write(const Members& members) {
    if (writes.size() + 1 == throw_on_write) throw std::bad_alloc();
    writes.push_back(members);
    if (writes.size() == fail_on_write) return fail_code;
    return refuses(members) ? kErrorInvalidParameter : 0;
  }
};

inline bool Holds(const Members& members, std::size_t member) {
  return std::find(members.begin(), members.end(), member) != members.end();
}

inline std::function<bool(const Members&)> RefusesAnyOf(Members bad) {
  return [bad = std::move(bad)](const Members& members) {
    return std::any_of(bad.begin(), bad.end(), [&](std::size_t b) { return Holds(members, b); });
  };
}

inline std::vector<RowData> SampleRows() {
  return {
      {.display_name = L"Weather",
       .container_name = L"contoso.weather",
       .shown_name = L"Weather",
       .sid_text = L"S-1-15-2-30",
       .exempt = true,
       .checked = true},
      {.display_name = L"",
       .container_name = L"fabrikam.MAIL",
       .shown_name = L"fabrikam.MAIL",
       .sid_text = L"S-1-15-2-10",
       .exempt = false,
       .checked = false},
      {.display_name = L"weather radar",
       .container_name = L"contoso.radar",
       .shown_name = L"weather radar",
       .sid_text = L"S-1-15-2-20",
       .exempt = false,
       .checked = true},
      {.display_name = L"",
       .container_name = L"",
       .shown_name = L"",
       .sid_text = L"S-1-15-2-40",
       .exempt = true,
       .checked = false},
  };
}

}  // namespace trembit::loopback
