#include "ipc/byte_budget.h"

#include <algorithm>

namespace trembit::helper::ipc {

bool ByteBudget::TryTake(std::size_t bytes, Turn turn) {
  if (turn == Turn::kInTurn && waiting_.load() > 0) return false;
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ - std::min(used, limit_)) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void ByteBudget::Give(std::size_t bytes) {
  used_.fetch_sub(bytes);
}

std::size_t ByteBudget::Free() const {
  return limit_ - std::min(used_.load(), limit_);
}

ByteBudget& GetByteBudget() {
  static ByteBudget budget(kByteBudget);
  return budget;
}

bool BudgetLease::Cover(std::size_t total, Turn turn) {
  const std::size_t held = held_.load();
  if (total <= held) return true;
  if (!budget_->TryTake(total - held, turn)) return false;
  held_.store(total);
  return true;
}

bool BudgetLease::Resize(std::size_t total, Turn turn) {
  const std::size_t held = held_.load();
  if (total >= held) return Cover(total, turn);
  budget_->Give(held - total);
  held_.store(total);
  return true;
}

void BudgetLease::Release() {
  budget_->Give(held_.exchange(0));
}

}  // namespace trembit::helper::ipc
