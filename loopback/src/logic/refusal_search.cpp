#include "logic/refusal_search.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace trembit::loopback {
namespace {

std::vector<std::size_t> Union(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  std::vector<std::size_t> merged;
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged));
  return merged;
}

std::vector<std::size_t> Difference(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  std::vector<std::size_t> rest;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(rest));
  return rest;
}

// Every write of one Apply goes through here: it counts the writes, adds the
// kept members, and remembers whether the system's configuration was changed.
class CountedWriter {
 public:
  CountedWriter(const std::vector<std::size_t>& kept, const ListWrite& write) : kept_(kept), write_(write) {}

  std::uint32_t Write(const std::vector<std::size_t>& part) {
    ++writes;
    const std::uint32_t code = write_(Union(kept_, part));
    if (code == 0) changed = true;
    return code;
  }

  std::size_t writes = 0;
  bool changed = false;

 private:
  const std::vector<std::size_t>& kept_;
  const ListWrite& write_;
};

// The halving search over the members not kept. Tries stop once they would
// leave fewer than two writes of the bound (the final write and the restore).
class RefusalSearch {
 public:
  explicit RefusalSearch(CountedWriter& writer) : writer_(writer) {}

  enum class Step { kGoOn, kFailed, kBoundReached };

  // `part` failed with 87 as a whole: each half is tried, down to single members.
  Step Split(const std::vector<std::size_t>& part) {
    if (part.size() == 1) {
      refused.push_back(part.front());
      return Step::kGoOn;
    }
    const auto middle = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
    const Step first = Try({part.begin(), middle});
    if (first != Step::kGoOn) return first;
    return Try({middle, part.end()});
  }

  std::vector<std::size_t> refused;   // in list order: found left to right
  std::vector<std::size_t> accepted;  // in list order
  std::uint32_t failure = 0;

 private:
  Step Try(const std::vector<std::size_t>& part) {
    if (writer_.writes + 2 >= kMaxApplyWrites) return Step::kBoundReached;
    const std::uint32_t code = writer_.Write(part);
    if (code == 0) {
      accepted.insert(accepted.end(), part.begin(), part.end());
      return Step::kGoOn;
    }
    if (code != kErrorInvalidParameter) {
      failure = code;
      return Step::kFailed;
    }
    return Split(part);
  }

  CountedWriter& writer_;
};

ApplyEnding EndingFor(std::uint32_t code) {
  return code == kErrorCancelled ? ApplyEnding::kCancelled : ApplyEnding::kFailed;
}

}  // namespace

ApplyResult ApplyWithRefusalSearch(std::size_t count, const std::vector<std::size_t>& kept, const ListWrite& write,
                                   const SnapshotWrite& restore, const std::function<bool()>& called_off) {
  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  const std::vector<std::size_t> candidates = Difference(all, kept);
  CountedWriter writer(kept, write);

  ApplyResult result;
  const auto finish = [&](ApplyResult ended) {
    ended.writes = writer.writes;
    // A failed write leaves the configuration as it was: only a success since
    // the start makes a restore necessary.
    if (writer.changed) {
      ended.restore_attempted = true;
      ended.restore_code = restore();
      ++ended.writes;
    }
    return ended;
  };

  // A list that was written stands, unless the Apply was called off meanwhile.
  const auto stand = [&](ApplyResult written) {
    if (!called_off || !called_off()) {
      written.writes = writer.writes;
      return written;
    }
    ApplyResult cancelled;
    cancelled.ending = ApplyEnding::kCancelled;
    cancelled.code = kErrorCancelled;
    cancelled.refused = std::move(written.refused);
    return finish(std::move(cancelled));
  };

  const std::uint32_t whole = writer.Write(candidates);
  if (whole == 0) {
    result.written = all;
    return stand(std::move(result));
  }
  if (whole != kErrorInvalidParameter || candidates.empty()) {
    result.ending = EndingFor(whole);
    result.code = whole;
    return finish(std::move(result));
  }

  RefusalSearch search(writer);
  switch (search.Split(candidates)) {
    case RefusalSearch::Step::kFailed:
      result.ending = EndingFor(search.failure);
      result.code = search.failure;
      return finish(std::move(result));
    case RefusalSearch::Step::kBoundReached: {
      std::vector<std::size_t> decided = search.accepted;
      decided.insert(decided.end(), search.refused.begin(), search.refused.end());
      std::sort(decided.begin(), decided.end());
      result.ending = ApplyEnding::kWriteBoundReached;
      result.code = whole;
      result.refused = std::move(search.refused);
      result.untried = Difference(candidates, decided);
      return finish(std::move(result));
    }
    case RefusalSearch::Step::kGoOn:
      break;
  }
  if (search.refused.empty()) {
    result.code = whole;
    result.ending = ApplyEnding::kFailed;
    return finish(std::move(result));
  }

  const std::vector<std::size_t> accepted = Difference(candidates, search.refused);
  const std::uint32_t code = writer.Write(accepted);
  if (code != 0) {
    result.ending = EndingFor(code);
    result.code = code;
    result.refused = std::move(search.refused);
    return finish(std::move(result));
  }
  result.ending = ApplyEnding::kWrittenWithoutRefused;
  result.written = Union(kept, accepted);
  result.refused = std::move(search.refused);
  return stand(std::move(result));
}

}  // namespace trembit::loopback
