#include "win/crash_context.h"

namespace trembit::shell {

void CrashPathCode::Add(DWORD64 begin, DWORD64 end) noexcept {
  if (count_ < kMaxRanges && begin < end) ranges_[count_++] = {begin, end};
}

void CrashPathCode::AddFunctionAt(const void* code) noexcept {
  DWORD64 image_base = 0;
  const auto address = reinterpret_cast<DWORD64>(code);
  const RUNTIME_FUNCTION* function = ::RtlLookupFunctionEntry(address, &image_base, nullptr);
  if (!function) return;
  Add(image_base + function->BeginAddress, image_base + function->EndAddress);
}

void CrashPathCode::AddModule(HMODULE module) noexcept {
  if (!module) return;
  // The module's extent from its own headers, as the loader mapped them.
  const auto base = reinterpret_cast<DWORD64>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<DWORD64>(dos->e_lfanew));
  Add(base, base + nt->OptionalHeader.SizeOfImage);
}

bool CrashPathCode::Contains(DWORD64 address) const noexcept {
  for (std::size_t i = 0; i < count_; ++i) {
    if (address >= ranges_[i].begin && address < ranges_[i].end) return true;
  }
  return false;
}

bool UnwindOutOf(const CrashPathCode& crash_path, CONTEXT& context) noexcept {
  CONTEXT walked = context;
  for (int frame = 0; frame < kMaxCrashPathFrames; ++frame) {
    if (!crash_path.Contains(walked.Rip)) {
      context = walked;
      return true;
    }
    DWORD64 image_base = 0;
    const RUNTIME_FUNCTION* function = ::RtlLookupFunctionEntry(walked.Rip, &image_base, nullptr);
    if (function) {
      void* handler_data = nullptr;
      DWORD64 establisher_frame = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, walked.Rip, const_cast<RUNTIME_FUNCTION*>(function), &walked,
                         &handler_data, &establisher_frame, nullptr);
    } else {
      // A leaf function: no frame of its own, its return address on top of the stack.
      walked.Rip = *reinterpret_cast<const DWORD64*>(walked.Rsp);
      walked.Rsp += sizeof(DWORD64);
    }
    if (walked.Rip == 0) return false;
  }
  return false;
}

}  // namespace trembit::shell
