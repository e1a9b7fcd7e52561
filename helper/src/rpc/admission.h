#pragma once
// Admission of a decoded request: protocol version, then an HMAC-SHA256
// signature with the shared key over "timestamp:version:method:body", with a
// timestamp no more than 5 seconds away from the helper's clock.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/activity_log.h"
#include "crypto/sha256.h"
#include "rpc/records.h"
#include "rpc/signed_text.h"
#include "trembit/expected.h"

namespace trembit::helper::rpc {

inline constexpr std::uint64_t kFreshnessWindowSeconds = 5;

// Where admission reads the key: at most once per request, and only for a
// request of version 1.
struct AdmissionSources {
  // A copy of the authentication key slot's content (nothing when empty).
  std::function<std::optional<std::vector<std::uint8_t>>()> copy_key;
  // HMAC-SHA256 of (key, message); the platform's provider unless a test
  // replaces it. Fails when the provider does.
  std::function<Expected<crypto::Digest>(std::span<const std::uint8_t>, std::span<const std::uint8_t>)> mac =
      crypto::HmacSha256;

  // The process-wide key slot.
  static AdmissionSources System();
};

// Succeeds when admitted; otherwise fails with the finished failure reply
// (carrying the request's id). Refusals for authentication append their
// lines to `log`. The timestamp's window is measured from `arrived_filetime`,
// the system clock (FILETIME ticks) read when the request's frame was
// complete: however long the helper then takes to come to it, a request
// that was fresh when it arrived is not refused for the helper's own delay.
Expected<void, HelperResponse> Admit(const HelperRequest& request, std::uint64_t arrived_filetime,
                                     const AdmissionSources& sources, ActivityLog& log);

// Seconds since 1970 from FILETIME ticks; 0 for any time before 1970.
std::uint64_t UnixSecondsFromFiletime(std::uint64_t ticks);

// Equality of two equally long byte strings without an early exit.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The system clock as FILETIME ticks (GetSystemTimePreciseAsFileTime on Windows).
std::uint64_t SystemFiletimeNow();

}  // namespace trembit::helper::rpc
