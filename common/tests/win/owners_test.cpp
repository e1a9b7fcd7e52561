// The owner template and its forms: each releases what it holds once, moves
// hand the release over, and releasing keeps the caller's last error.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "trembit/win/com_ptr.h"
#include "trembit/win/owners.h"

namespace trembit::win {
namespace {

TEST(EnvironmentStrings, BlockHoldsTheProcessEnvironment) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TREMBIT_OWNERS_TEST", L"present"));
  UniqueEnvironmentStrings block(::GetEnvironmentStringsW());
  ASSERT_TRUE(block);
  bool found = false;
  for (const wchar_t* entry = block.get(); *entry; entry += wcslen(entry) + 1) {
    found = found || std::wstring_view(entry) == L"TREMBIT_OWNERS_TEST=present";
  }
  EXPECT_TRUE(found);
  UniqueEnvironmentStrings moved(std::move(block));
  EXPECT_FALSE(block);  // NOLINT(bugprone-use-after-move): the moved-from owner is what is checked
  EXPECT_TRUE(moved);
  ::SetEnvironmentVariableW(L"TREMBIT_OWNERS_TEST", nullptr);
}

// An interface that counts its releases.
class Counted final : public IUnknown {
 public:
  explicit Counted(int& releases) : releases_(releases) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++releases_); }

 private:
  int& releases_;
};

TEST(UniqueComPtr, ReleasesOnceWhateverPathItTakes) {
  int first = 0;
  int second = 0;
  Counted a(first);
  Counted b(second);
  {
    UniqueComPtr<IUnknown> owner;
    *owner.put() = &a;
    UniqueComPtr<IUnknown> moved(std::move(owner));
    EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move): the moved-from owner is what is checked
    EXPECT_EQ(moved.get(), &a);
    *moved.put() = &b;  // put releases the old pointer first
    EXPECT_EQ(first, 1);
    UniqueComPtr<IUnknown> other;
    other = std::move(moved);
    EXPECT_EQ(second, 0);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// A release that fails with its own error, as CloseHandle on a broken handle
// would, and counts its calls.
int failing_closes = 0;
void FailingClose(HANDLE) noexcept {
  ++failing_closes;
  ::SetLastError(ERROR_INVALID_HANDLE);
}
using FailingOwner = UniqueResource<HANDLE, FailingClose, kNullValue>;

TEST(UniqueResource, ReleasingKeepsTheCallersLastError) {
  const auto some_handle = [] { return reinterpret_cast<HANDLE>(std::intptr_t{0x1234}); };
  struct Case {
    const char* path;
    void (*release)(FailingOwner& owner);
  };
  const Case cases[] = {
      {"reset", [](FailingOwner& owner) { owner.reset(); }},
      {"reset to another", [](FailingOwner& owner) { owner.reset(reinterpret_cast<HANDLE>(std::intptr_t{7})); }},
      {"put", [](FailingOwner& owner) { *owner.put() = nullptr; }},
      {"move-assign", [](FailingOwner& owner) { owner = FailingOwner(); }},
      {"destructor", [](FailingOwner& owner) { FailingOwner last(owner.release()); }},
  };
  for (const Case& c : cases) {
    failing_closes = 0;
    {
      FailingOwner owner(some_handle());
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      c.release(owner);
      EXPECT_EQ(failing_closes, 1) << c.path;
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.path;
      owner.reset();  // "reset to another" holds 7 now
    }
  }
}

// An array owner whose releases are recorded, in order, and fail with their
// own error.
std::vector<int> released;  // element values, then -1 for the array
void ReleaseRecordedArray(int*) noexcept {
  released.push_back(-1);
  ::SetLastError(ERROR_INVALID_HANDLE);
}
void ReleaseRecordedElement(int& element) noexcept {
  released.push_back(element);
  ::SetLastError(ERROR_INVALID_HANDLE);
}
using RecordedArray = UniqueArray<int, ReleaseRecordedArray, ReleaseRecordedElement>;

TEST(UniqueArray, ReleasesEveryElementThenTheArrayOnceWhateverPathItTakes) {
  struct Case {
    const char* path;
    void (*release)(RecordedArray& owner);
  };
  const Case cases[] = {
      {"reset", [](RecordedArray& owner) { owner.reset(); }},
      {"move-assign", [](RecordedArray& owner) { owner = RecordedArray(); }},
      {"moved, then the new owner's destructor", [](RecordedArray& owner) { RecordedArray last(std::move(owner)); }},
  };
  for (const Case& c : cases) {
    int elements[] = {7, 8, 9};
    released.clear();
    {
      RecordedArray owner(elements, 3);
      ASSERT_EQ(owner.size(), 3u);
      EXPECT_EQ(*owner.begin(), 7);
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      c.release(owner);
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.path;
      EXPECT_FALSE(owner) << c.path;  // NOLINT(bugprone-use-after-move): the moved-from owner is what is checked
      EXPECT_EQ(owner.size(), 0u) << c.path;
    }
    EXPECT_EQ(released, (std::vector<int>{7, 8, 9, -1})) << c.path;
  }
  released.clear();
  { RecordedArray nothing(nullptr, 3); }
  EXPECT_TRUE(released.empty()) << "a null array holds nothing, whatever its count";
}

}  // namespace
}  // namespace trembit::win
