#include "win/single_instance_lock.h"

namespace trembit::shell {

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    mutex_ = std::move(other.mutex_);
    timed_out_ = std::exchange(other.timed_out_, false);
  }
  return *this;
}

SingleInstanceLock SingleInstanceLock::Acquire(DWORD timeout_ms) {
  win::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName));
  if (!mutex) return {};
  const DWORD waited = ::WaitForSingleObject(mutex.get(), timeout_ms);
  if (waited == WAIT_TIMEOUT) {
    SingleInstanceLock none;
    none.timed_out_ = true;
    return none;
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return {};
  return SingleInstanceLock(std::move(mutex));
}

void SingleInstanceLock::Release() noexcept {
  // Closing the handle alone would leave the mutex owned until this thread ends.
  if (mutex_) ::ReleaseMutex(mutex_.get());
  mutex_.reset();
}

}  // namespace trembit::shell
