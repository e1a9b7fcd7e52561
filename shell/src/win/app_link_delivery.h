#pragma once
// A start's hand-over to the window of a running shell, which knows whether
// the start's arguments arrived. The app-links plug-in's SendAppLink sends
// them and tells nothing back: a send to a window that does not take it in
// time is dropped (Wine drops it when the send times out) while the start
// would report success. So every shell window answers the receipt message
// with the number of WM_COPYDATA messages it has taken in; a window takes in
// the messages one thread sends it in the order they were sent, so a
// receipt asked for after the send and higher than the one before it says
// that the send arrived. The hand-overs of starts that hold the
// single-instance lock run one at a time, so no other start's link is
// counted as this one's.
#include <windows.h>

#include <optional>

#include "trembit/win/owners.h"
#include "win/crash_dump_writer.h"

namespace trembit::shell {

// The registered message a shell's window answers with the number of
// WM_COPYDATA messages it has taken in, plus one. A window that keeps no
// count answers 0 (the default handling), and a send to it counts as
// arrived once it answers again.
UINT AppLinkReceiptMessage();

// How long one receipt request waits for a window that is not hung (a hung
// one, as IsHungAppWindow sees it, answers nothing at once).
inline constexpr DWORD kReceiptWaitMs = 1000;
// The pause between two requests to a window that answered none.
inline constexpr DWORD kReceiptRetryMs = 250;
// How many times a link is sent to a window that answers but did not count
// it: more would only repeat a link that arrives without being counted.
inline constexpr int kAppLinkSends = 3;
// How long a start waits for a running window that does not answer, and for
// the process of a dying one to end: longer than a crashing shell waits for
// its dump, so that a start during a crash ends in a window of its own.
inline constexpr DWORD kRunningInstanceWaitMs = kCrashDumpWaitMs + 5000;

enum class HandOverOutcome {
  kDelivered,   // the window took the link in
  kGone,        // the window was destroyed (it was closing)
  kDying,       // its process is crashing (its dying mark is set)
  kEnded,       // its process has ended
  kUnanswered,  // it answered nothing within the wait, or never counted a link
};

class AppLinkDelivery {
 public:
  explicit AppLinkDelivery(HWND running);

  HWND window() const { return window_; }

  // Sends this start's arguments (SendAppLink) and asks for receipts until
  // one of the outcomes above; kUnanswered once `wait_ms` have passed with
  // no answer (with 0: after one round). A link sent in an earlier call that
  // may still arrive is not sent again before a receipt has said it did not.
  HandOverOutcome Deliver(DWORD wait_ms);

  // Waits until the window's process has ended, at most `wait_ms`; true
  // when it did (or, where its process could not be opened, its window is gone).
  bool WaitForProcessEnd(DWORD wait_ms) const;

 private:
  // The window's receipt, or nothing when it answered nothing in time.
  std::optional<LRESULT> Receipt() const;
  bool ProcessEnded() const;

  HWND window_;
  DWORD process_id_ = 0;
  win::UniqueHandle process_;      // SYNCHRONIZE, or empty when it could not be opened
  std::optional<LRESULT> before_;  // the receipt before the last send
  int sends_ = 0;
};

}  // namespace trembit::shell
