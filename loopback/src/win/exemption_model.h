#pragma once
// The two lists the system keeps: the enumerated AppContainers and the loopback
// exemption configuration; reading them, and writing the configuration as a
// whole. Every operation that can fail returns false and sets `error`.
// Nothing is sorted: both lists keep the system's order.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "logic/exemptions.h"
#include "network_isolation.h"
#include "trembit/win/owners.h"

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

struct ExemptionConfig {
  win::UniqueLocal<SID_AND_ATTRIBUTES> pairs;  // the system's array, LocalFree'd
  DWORD count = 0;
  // Texts of the pairs whose SID is present, valid and convertible, in order.
  std::vector<std::wstring> sid_texts;

  const SID_AND_ATTRIBUTES* begin() const { return pairs.get(); }
  const SID_AND_ATTRIBUTES* end() const { return pairs.get() + count; }
};

// A SID the system allocated for us (ConvertStringSidToSidW), LocalFree'd.
using UniqueSid = win::UniqueLocal<void>;

// The canonical text of a SID, or empty when it is null, not valid or cannot
// be converted.
std::wstring SidToText(PSID sid);

bool EnumerateAppContainers(AppContainerList& list, std::wstring& error);
bool ReadExemptions(ExemptionConfig& config, std::wstring& error);
bool WriteExemptions(const std::vector<PSID>& sids, std::wstring& error);
bool AddExemption(PSID sid, std::wstring& error);
bool RemoveExemption(PSID sid, std::wstring& error);
bool ParseSidText(const std::wstring& text, UniqueSid& sid, std::wstring& error);

}  // namespace trembit::loopback
