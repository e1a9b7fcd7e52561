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

// Where admission reads the key and the time. Each is called at most once per
// request, the key before the clock, and only for a request of version 1.
struct AdmissionSources {
  // A copy of the authentication key slot's content (nothing when empty).
  std::function<std::optional<std::vector<std::uint8_t>>()> copy_key;
  // Current time as 100-nanosecond ticks since 1601-01-01 UTC.
  std::function<std::uint64_t()> filetime_now;
  // HMAC-SHA256 of (key, message); the platform's provider unless a test
  // replaces it. Fails when the provider does.
  std::function<Expected<crypto::Digest>(std::span<const std::uint8_t>, std::span<const std::uint8_t>)> mac =
      crypto::HmacSha256;

  // The process-wide key slot and the system clock.
  static AdmissionSources System();
};

// Succeeds when admitted; otherwise fails with the finished failure reply
// (carrying the request's id). Refusals for authentication append their
// lines to `log`.
Expected<void, HelperResponse> Admit(const HelperRequest& request, const AdmissionSources& sources, ActivityLog& log);

// Seconds since 1970 from FILETIME ticks; 0 for any time before 1970.
std::uint64_t UnixSecondsFromFiletime(std::uint64_t ticks);

// Equality of two equally long byte strings without an early exit.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The system clock as FILETIME ticks (GetSystemTimePreciseAsFileTime on Windows).
std::uint64_t SystemFiletimeNow();

}  // namespace trembit::helper::rpc
