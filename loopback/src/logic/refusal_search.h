#pragma once
// Writing a list that the system refuses because of some of its members.
// Windows 11 refuses a write of the loopback configuration with
// ERROR_INVALID_PARAMETER (87) when the list holds certain AppContainers, and
// then nothing of the list is written. The search below finds those members by
// writing parts of the list (every try is a real write: the system's answer is
// the only test there is) and ends with one write of all members it did not
// refuse, so that this largest accepted list is what stays configured.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace trembit::loopback {

inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// One write of the members at `members` (indices into the list, in list order);
// returns the system's code, 0 for success.
using ListWrite = std::function<std::uint32_t(const std::vector<std::size_t>& members)>;

struct RefusalSearchResult {
  std::uint32_t code = 0;            // of the write that decided: 0 when `written` stands
  std::vector<std::size_t> written;  // members of the list that stands, in list order
  std::vector<std::size_t> refused;  // members the system refused, in list order
};

// Writes members 0..count-1. Only when that fails with 87 does it look for the
// refused members: a part that fails with 87 is halved and each half written,
// down to single members; a part that is written is free of refused members.
// Any other code ends the search with that code. Example, 4 members, member 2
// refused: {0,1,2,3} 87, {0,1} 0, {2,3} 87, {2} 87, {3} 0, then {0,1,3} 0
//   -> code 0, written {0,1,3}, refused {2}.
// When every part was accepted although the whole was not (the refusal then
// depends on a combination), the result is the whole write's 87 with nothing
// refused and nothing written.
RefusalSearchResult WriteSkippingRefused(std::size_t count, const ListWrite& write);

}  // namespace trembit::loopback
