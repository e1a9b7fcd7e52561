#include "win/app_link_delivery.h"

#include <trembit/flutter/plugin_api.h>

#include "win/dying_mark.h"

namespace trembit::shell {

UINT AppLinkReceiptMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"TrembitAppLinkReceipt");
  return message;
}

AppLinkDelivery::AppLinkDelivery(HWND running) : window_(running) {
  ::GetWindowThreadProcessId(running, &process_id_);
  process_.reset(::OpenProcess(SYNCHRONIZE, FALSE, process_id_));
}

std::optional<LRESULT> AppLinkDelivery::Receipt() const {
  DWORD_PTR receipt = 0;
  if (!::SendMessageTimeoutW(window_, AppLinkReceiptMessage(), 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                             kReceiptWaitMs, &receipt)) {
    return std::nullopt;
  }
  return static_cast<LRESULT>(receipt);
}

bool AppLinkDelivery::ProcessEnded() const {
  return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
}

HandOverOutcome AppLinkDelivery::Deliver(DWORD wait_ms) {
  const ULONGLONG deadline = ::GetTickCount64() + wait_ms;
  for (;;) {
    if (ProcessEnded()) return HandOverOutcome::kEnded;
    if (!::IsWindow(window_)) return HandOverOutcome::kGone;
    if (IsDying(process_id_)) return HandOverOutcome::kDying;
    if (const std::optional<LRESULT> receipt = Receipt()) {
      // Sent, and the window has answered since: with a higher count the
      // link arrived; from a window that keeps no count, nothing better is known.
      if (sends_ > 0 && (*receipt == 0 || *receipt > *before_)) return HandOverOutcome::kDelivered;
      if (sends_ == kAppLinkSends) return HandOverOutcome::kUnanswered;
      // Not sent yet, or the last send was dropped: send (again).
      before_ = receipt;
      SendAppLink(window_);
      ++sends_;
      continue;
    }
    if (::GetTickCount64() >= deadline) return HandOverOutcome::kUnanswered;
    if (process_) {
      ::WaitForSingleObject(process_.get(), kReceiptRetryMs);
    } else {
      ::Sleep(kReceiptRetryMs);
    }
  }
}

bool AppLinkDelivery::WaitForProcessEnd(DWORD wait_ms) const {
  if (process_) return ::WaitForSingleObject(process_.get(), wait_ms) == WAIT_OBJECT_0;
  // No handle to wait on: the window's end is the next best sign.
  const ULONGLONG deadline = ::GetTickCount64() + wait_ms;
  while (::IsWindow(window_) && ::GetTickCount64() < deadline) ::Sleep(kReceiptRetryMs);
  return !::IsWindow(window_);
}

}  // namespace trembit::shell
