// The environment-block owner and ComPtr: each releases what it holds once,
// and moves hand the release over.
#include <gtest/gtest.h>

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
  EXPECT_FALSE(block);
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

TEST(ComPtr, ReleasesOnceWhateverPathItTakes) {
  int first = 0;
  int second = 0;
  Counted a(first);
  Counted b(second);
  {
    ComPtr<IUnknown> owner;
    *owner.put() = &a;
    ComPtr<IUnknown> moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), &a);
    *moved.put() = &b;  // put releases the old pointer first
    EXPECT_EQ(first, 1);
    ComPtr<IUnknown> other;
    other = std::move(moved);
    EXPECT_EQ(second, 0);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace trembit::win
