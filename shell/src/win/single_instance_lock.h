#pragma once
// The lock that makes the single-instance check and the creation of the
// window one step: a start that holds it either finds the running window or
// creates its own before any other start may look, so starts that race each
// other queue up and all but the first find a window to hand over to.
#include <windows.h>

#include <utility>

#include "trembit/win/owners.h"

namespace trembit::shell {

// Per session, like the windows FindWindowW can see.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Local\\TrembitShellSingleInstance";

class SingleInstanceLock {
 public:
  SingleInstanceLock() noexcept = default;
  ~SingleInstanceLock() { Release(); }
  SingleInstanceLock(SingleInstanceLock&& other) noexcept
      : mutex_(std::move(other.mutex_)), timed_out_(std::exchange(other.timed_out_, false)) {}
  SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Waits up to `timeout_ms` for the named mutex. A mutex left behind by a
  // start that died is taken over. When the wait times out (TimedOut(): a
  // start, or any program, holds it) or the mutex cannot be made (a name held
  // by another kind of object), the result holds nothing.
  static SingleInstanceLock Acquire(DWORD timeout_ms);

  bool Held() const noexcept { return mutex_.Valid(); }
  bool TimedOut() const noexcept { return timed_out_; }
  void Release() noexcept;

 private:
  explicit SingleInstanceLock(win::UniqueHandle owned_mutex) noexcept : mutex_(std::move(owned_mutex)) {}

  win::UniqueHandle mutex_;  // set only while this thread owns the mutex
  bool timed_out_ = false;
};

}  // namespace trembit::shell
