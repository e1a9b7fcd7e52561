#pragma once
// Move-only owners for Win32 resources. Each owner's type names how its
// resource is released, and which value means "nothing held":
//   UniqueHandle       CloseHandle, null is empty (processes, threads, events, pipes)
//   UniqueFile         CloseHandle, INVALID_HANDLE_VALUE is empty (CreateFileW, snapshots,
//                      CreateNamedPipeW)
//   UniqueFindHandle   FindClose
//   UniqueLocal<T>     LocalFree (security descriptors, FormatMessage buffers, SID strings)
//   UniqueSid          LocalFree (a SID of ConvertStringSidToSidW)
//   UniqueArray<T, ReleaseArray, ReleaseElement>  an array whose elements hold resources
//                      of their own: each element released, then the array
//   UniqueHeapSidAndAttributesArray  the same over the process heap: each pair's SID,
//                      then the array (NetworkIsolationGetAppContainerConfig's)
//   UniqueModule       FreeLibrary
//   UniqueRegKey       RegCloseKey
//   UniqueServiceHandle CloseServiceHandle
//   UniqueEnvironmentStrings FreeEnvironmentStringsW (the block of GetEnvironmentStringsW)
//   UniqueBcryptAlgorithm BCryptCloseAlgorithmProvider (an algorithm provider)
//   UniqueBcryptHash   BCryptDestroyHash (a hash object)
// and UniqueComPtr<T> (win/com_ptr.h), all one template, UniqueResource. Releasing
// keeps the calling thread's last error, so an owner that goes out of scope
// between a failed call and its GetLastError() does not change what the
// caller reads.
#include <windows.h>
#include <bcrypt.h>
#include <winsvc.h>

#include <cstddef>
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

// BCrypt's handles, each closed by its own function:
//   UniqueBcryptAlgorithm  BCryptCloseAlgorithmProvider (an algorithm provider)
//   UniqueBcryptHash       BCryptDestroyHash (a hash object)
namespace detail {
inline void CloseBcryptAlgorithm(BCRYPT_ALG_HANDLE provider) noexcept {
  ::BCryptCloseAlgorithmProvider(provider, 0);
}
inline void DestroyBcryptHash(BCRYPT_HASH_HANDLE hash) noexcept {
  ::BCryptDestroyHash(hash);
}
}  // namespace detail

using UniqueBcryptAlgorithm = UniqueResource<BCRYPT_ALG_HANDLE, detail::CloseBcryptAlgorithm, kNullValue>;
using UniqueBcryptHash = UniqueResource<BCRYPT_HASH_HANDLE, detail::DestroyBcryptHash, kNullValue>;

// What the security and network-isolation functions hand out.

// A SID the system allocated for us (ConvertStringSidToSidW), LocalFree'd.
using UniqueSid = UniqueLocal<void>;

// Owns an array of `count` elements that the system handed out, each of which
// holds a resource of its own (a SID_AND_ATTRIBUTES pair's SID): releasing it
// releases every element with ReleaseElement(T&), then the array with
// ReleaseArray(T*), so that freeing the array alone cannot leak what its
// elements hold. Releasing keeps the caller's last error, as UniqueResource's.
// The elements are read through begin() and end().
template <typename T, auto ReleaseArray, auto ReleaseElement>
class UniqueArray {
 public:
  UniqueArray() noexcept = default;
  UniqueArray(T* elements, std::size_t count) noexcept : elements_(elements), count_(elements ? count : 0) {}
  UniqueArray(const UniqueArray&) = delete;
  UniqueArray& operator=(const UniqueArray&) = delete;
  UniqueArray(UniqueArray&& other) noexcept
      : elements_(std::exchange(other.elements_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  UniqueArray& operator=(UniqueArray&& other) noexcept {
    if (this != &other) {
      reset();
      elements_ = std::exchange(other.elements_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  ~UniqueArray() { reset(); }

  void reset() noexcept {
    T* const elements = std::exchange(elements_, nullptr);
    const std::size_t count = std::exchange(count_, 0);
    if (!elements) return;
    const DWORD last_error = ::GetLastError();
    for (std::size_t i = 0; i < count; ++i) ReleaseElement(elements[i]);
    ReleaseArray(elements);
    ::SetLastError(last_error);
  }

  [[nodiscard]] const T* begin() const noexcept { return elements_; }
  [[nodiscard]] const T* end() const noexcept { return elements_ + count_; }
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  explicit operator bool() const noexcept { return elements_ != nullptr; }

 private:
  T* elements_ = nullptr;
  std::size_t count_ = 0;
};

namespace detail {
inline void FreeProcessHeapBlock(void* block) noexcept {
  if (block) ::HeapFree(::GetProcessHeap(), 0, block);
}
inline void FreeSidOfPair(SID_AND_ATTRIBUTES& pair) noexcept {
  FreeProcessHeapBlock(pair.Sid);
}
}  // namespace detail

// SID-and-attributes pairs whose SIDs and array are each a block of the
// process heap, as NetworkIsolationGetAppContainerConfig hands them out: every
// pair's SID is freed, then the array (freeing the array alone would leak every SID).
using UniqueHeapSidAndAttributesArray =
    UniqueArray<SID_AND_ATTRIBUTES, detail::FreeProcessHeapBlock, detail::FreeSidOfPair>;

}  // namespace trembit::win
