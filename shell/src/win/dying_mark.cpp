#include "win/dying_mark.h"

namespace trembit::shell {

std::wstring DyingMarkName(DWORD process_id) {
  return L"Local\\TrembitShellDying." + std::to_wstring(process_id);
}

win::UniqueHandle CreateDyingMark() {
  // Manual reset: once set it stays set for every start that looks.
  return win::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, DyingMarkName(::GetCurrentProcessId()).c_str()));
}

bool IsDying(DWORD process_id) {
  win::UniqueHandle mark(::OpenEventW(SYNCHRONIZE, FALSE, DyingMarkName(process_id).c_str()));
  return mark && ::WaitForSingleObject(mark.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace trembit::shell
