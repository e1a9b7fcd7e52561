#pragma once
// The two lists the system keeps: the enumerated AppContainers and the loopback
// exemption configuration; reading them, and writing the configuration as a
// whole. Nothing is sorted: both lists keep the system's order.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logic/exemptions.h"
#include "logic/loopback_error.h"
#include "logic/refusal_search.h"
#include "trembit/expected.h"
#include "trembit/win/owners.h"
#include "win/network_isolation.h"

namespace trembit::loopback {

// Releases an enumeration buffer with the function the system names for it.
struct AppContainerBufferDeleter {
  void operator()(AppContainerRecord* records) const noexcept;
};
using AppContainerBuffer = std::unique_ptr<AppContainerRecord, AppContainerBufferDeleter>;

// The entries borrow their SIDs from `buffer`: they are valid until the list is
// refilled or destroyed.
struct AppContainerList {
  AppContainerBuffer buffer;
  std::vector<AppContainerEntry> entries;
};

// The configuration array as the system hands it out: every pair's SID and the
// array itself are separate blocks of the process heap, so each SID is freed
// before the array (one free of the array alone would leak every SID).
using ConfigurationArray = win::UniqueHeapSidAndAttributesArray;

struct ExemptionConfig {
  ConfigurationArray pairs;  // the system's array from the last read
  // Texts of the pairs whose SID is present, valid and convertible, in order.
  std::vector<std::wstring> sid_texts;

  const SID_AND_ATTRIBUTES* begin() const { return pairs.begin(); }
  const SID_AND_ATTRIBUTES* end() const { return pairs.end(); }
};

// The canonical text of a SID, or empty when it is null, not valid or cannot
// be converted.
std::wstring SidToText(PSID sid);

// Every operation that can fail returns its result or the error
// (logic/loopback_error.h): the text the command line prints and the window
// shows (the binding's message, or a fixed text with the Win32 suffix), the
// Windows error code of the call that failed and the step it failed in.
template <typename T>
using LoopbackExpected = Expected<T, LoopbackError>;

LoopbackExpected<AppContainerList> EnumerateAppContainers();
LoopbackExpected<ExemptionConfig> ReadExemptions();
LoopbackExpected<void> WriteExemptions(const std::vector<PSID>& sids);
// Reads the configuration and writes it with `sid` added (removed); nothing
// is written when it is already as wished.
LoopbackExpected<void> AddExemption(PSID sid);
LoopbackExpected<void> RemoveExemption(PSID sid);
LoopbackExpected<win::UniqueSid> ParseSidText(const std::wstring& text);

// What an Apply did, for the window to report.
struct ApplyReport {
  ApplyResult result;          // positions in the SIDs given
  std::wstring failure;        // the error text of `result.code` when it failed
  std::wstring restore_error;  // the restore's error text when it failed
};

// Writes `sids` as the new configuration, as one transaction (see
// logic/refusal_search.h): `kept` are the positions of the SIDs that
// `snapshot`, the configuration read before, holds; every write keeps them,
// and `snapshot` is written back on every ending but the two that stand.
// `on_write(n)` is called before the n-th write, the restore included, and
// must not throw; once `cancelled` is set no further write of the list is
// made, and the snapshot is written back even when the write in flight
// completed the Apply. An exception between the first write and the last
// ends the Apply with the snapshot written back (kInterrupted). Runs on any
// thread: it touches no window.
ApplyReport ApplyExemptions(const std::vector<PSID>& sids, const std::vector<std::size_t>& kept,
                            const ExemptionConfig& snapshot, const std::atomic<bool>& cancelled,
                            const std::function<void(std::size_t)>& on_write);

}  // namespace trembit::loopback
