#pragma once
// Move-only owners for Win32 resources. Each owner's type names how its
// resource is released, and which value means "nothing held":
//   UniqueHandle       CloseHandle, null is empty (processes, threads, events, pipes)
//   UniqueFile         CloseHandle, INVALID_HANDLE_VALUE is empty (CreateFileW, snapshots,
//                      CreateNamedPipeW)
//   UniqueFindHandle   FindClose
//   UniqueLocal<T>     LocalFree (security descriptors, FormatMessage buffers, SID strings)
//   UniqueSid          LocalFree (a SID of ConvertStringSidToSidW)
//   UniqueModule       FreeLibrary
//   UniqueRegKey       RegCloseKey
//   UniqueServiceHandle CloseServiceHandle
//   UniqueEnvironmentStrings FreeEnvironmentStringsW (the block of GetEnvironmentStringsW)
// and UniqueComPtr<T> (win/com_ptr.h), all one template, UniqueResource. Releasing
// keeps the calling thread's last error, so an owner that goes out of scope
// between a failed call and its GetLastError() does not change what the
// caller reads.
#include <windows.h>
#include <winsvc.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace trembit::win {

// Owns a T released with Close(T); Invalid (an integer) is the value that
// means "nothing held". Pointer owners also offer -> and *.
template <typename T, auto Close, auto Invalid>
class UniqueResource {
 public:
  UniqueResource() noexcept = default;
  explicit UniqueResource(T value) noexcept : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  [[nodiscard]] T get() const noexcept { return value_; }
  [[nodiscard]] bool Valid() const noexcept { return value_ != InvalidValue(); }
  explicit operator bool() const noexcept { return Valid(); }

  T operator->() const noexcept requires std::is_pointer_v<T> { return value_; }
  decltype(auto) operator*() const noexcept
      requires(std::is_pointer_v<T> && !std::is_void_v<std::remove_pointer_t<T>>) {
    return *value_;
  }

  // Hands the resource over to the caller, who then owns its release.
  [[nodiscard]] T release() noexcept { return std::exchange(value_, InvalidValue()); }

  void reset(T value = InvalidValue()) noexcept {
    T old = std::exchange(value_, value);
    if (old == InvalidValue()) return;
    const DWORD last_error = ::GetLastError();
    Close(old);
    ::SetLastError(last_error);
  }

  // For out-parameters: releases what is held and returns where to write.
  T* put() noexcept {
    reset();
    return &value_;
  }

 private:
  static T InvalidValue() noexcept { return reinterpret_cast<T>(Invalid); }
  T value_ = InvalidValue();
};

namespace detail {
inline void CloseKernelHandle(HANDLE h) noexcept {
  ::CloseHandle(h);
}
inline void CloseFindHandle(HANDLE h) noexcept {
  ::FindClose(h);
}
inline void FreeLocalMemory(void* p) noexcept {
  ::LocalFree(p);
}
inline void ReleaseModule(HMODULE m) noexcept {
  ::FreeLibrary(m);
}
inline void CloseRegKey(HKEY k) noexcept {
  ::RegCloseKey(k);
}
inline void CloseServiceManagerHandle(SC_HANDLE h) noexcept {
  ::CloseServiceHandle(h);
}
inline void FreeEnvironmentBlock(wchar_t* block) noexcept {
  ::FreeEnvironmentStringsW(block);
}
}  // namespace detail

inline constexpr intptr_t kNullValue = 0;
inline constexpr intptr_t kInvalidHandleValue = -1;

using UniqueHandle = UniqueResource<HANDLE, detail::CloseKernelHandle, kNullValue>;
using UniqueFile = UniqueResource<HANDLE, detail::CloseKernelHandle, kInvalidHandleValue>;
using UniqueFindHandle = UniqueResource<HANDLE, detail::CloseFindHandle, kInvalidHandleValue>;
using UniqueModule = UniqueResource<HMODULE, detail::ReleaseModule, kNullValue>;
using UniqueRegKey = UniqueResource<HKEY, detail::CloseRegKey, kNullValue>;
using UniqueServiceHandle = UniqueResource<SC_HANDLE, detail::CloseServiceManagerHandle, kNullValue>;
using UniqueEnvironmentStrings = UniqueResource<wchar_t*, detail::FreeEnvironmentBlock, kNullValue>;

// Memory the system handed out with LocalAlloc (the owner frees it with LocalFree).
template <typename T>
using UniqueLocal = UniqueResource<T*, detail::FreeLocalMemory, kNullValue>;

// What the security and network-isolation functions hand out.

// A SID the system allocated for us (ConvertStringSidToSidW), LocalFree'd.
using UniqueSid = UniqueLocal<void>;

}  // namespace trembit::win
