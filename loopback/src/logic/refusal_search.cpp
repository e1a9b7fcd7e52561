#include "logic/refusal_search.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace trembit::loopback {
namespace {

class RefusalSearch {
 public:
  explicit RefusalSearch(const ListWrite& write) : write_(write) {}

  // Writes `members`; on 87 looks for the refused ones among them. False when
  // a write failed with another code (kept in `failure`).
  bool Try(const std::vector<std::size_t>& members) {
    const std::uint32_t code = write_(members);
    if (code == 0) return true;
    if (code != kErrorInvalidParameter) {
      failure = code;
      return false;
    }
    return Split(members);
  }

  // `members` failed with 87 as a whole.
  bool Split(const std::vector<std::size_t>& members) {
    if (members.size() == 1) {
      refused.push_back(members.front());
      return true;
    }
    const auto middle = members.begin() + static_cast<std::ptrdiff_t>(members.size() / 2);
    return Try({members.begin(), middle}) && Try({middle, members.end()});
  }

  std::vector<std::size_t> refused;
  std::uint32_t failure = 0;

 private:
  const ListWrite& write_;
};

}  // namespace

RefusalSearchResult WriteSkippingRefused(std::size_t count, const ListWrite& write) {
  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  const std::uint32_t whole = write(all);
  if (whole == 0) return {0, all, {}};
  if (whole != kErrorInvalidParameter || count == 0) return {whole, {}, {}};

  RefusalSearch search(write);
  if (!search.Split(all)) return {search.failure, {}, {}};
  if (search.refused.empty()) return {whole, {}, {}};

  // Found left to right, so `refused` is in list order, as set_difference needs.
  std::vector<std::size_t> accepted;
  std::set_difference(all.begin(), all.end(), search.refused.begin(), search.refused.end(),
                      std::back_inserter(accepted));
  const std::uint32_t code = write(accepted);
  if (code != 0) return {code, {}, search.refused};
  return {0, std::move(accepted), std::move(search.refused)};
}

}  // namespace trembit::loopback
