#include "rpc/admission.h"

#include <array>

#include "base/auth_key_slot.h"
#include "base/config_rules.h"
#include "base/hex.h"
#include "crypto/sha256.h"
#include "rpc/replies.h"

namespace trembit::helper::rpc {
namespace {

// FILETIME ticks (100 ns since 1601) at 1970-01-01 00:00:00 UTC.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

// Keeps the compiler from reasoning about `value`, so a loop that folds it
// cannot be turned into an early exit.
inline void OptimisationBarrier(std::uint32_t& value) {
  asm volatile("" : "+r"(value));
}

}  // namespace

std::uint64_t UnixSecondsFromFiletime(std::uint64_t ticks) {
  if (ticks < kUnixEpochTicks) return 0;
  return (ticks - kUnixEpochTicks) / kTicksPerSecond;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;  // lengths are not secret
  std::uint32_t all_equal = 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint32_t difference = static_cast<std::uint32_t>(a[i] ^ b[i]);
    // 1 exactly when difference is 0: 0 - 1 borrows into bit 8, 1..255 - 1 does not.
    std::uint32_t equal = ((difference - 1) >> 8) & 1;
    OptimisationBarrier(equal);
    all_equal &= equal;
    OptimisationBarrier(all_equal);
  }
  return all_equal == 1;
}

AdmissionSources AdmissionSources::System() {
  return {[] { return GetAuthKeySlot().Copy(); }, crypto::HmacSha256};
}

Expected<void, HelperResponse> Admit(const HelperRequest& request, std::uint64_t arrived_filetime,
                                     const AdmissionSources& sources, ActivityLog& log) {
  if (request.version != 1) {
    return Unexpected(FailureReply(request.id, "UNSUPPORTED_VERSION", "Unsupported helper protocol version"));
  }
  // Anyone who can open the pipe can cause these lines, so they are kept
  // from pushing the rest of the log out (activity_log.h).
  auto refuse = [&] {
    log.Append("Authentication failed", LineOrigin::kUnadmitted);
    return Unexpected(FailureReply(request.id, "UNAUTHORIZED", "Unauthorized helper request"));
  };

  auto key = sources.copy_key();
  if (!key) return refuse();

  const std::uint64_t now = UnixSecondsFromFiletime(arrived_filetime);
  const std::uint64_t timestamp = request.auth.timestamp;
  const std::uint64_t distance = now >= timestamp ? now - timestamp : timestamp - now;
  if (distance > kFreshnessWindowSeconds) {
    log.Append("Request timestamp out of window: " + std::to_string(timestamp) + " vs " + std::to_string(now),
               LineOrigin::kUnadmitted);
    return refuse();
  }

  // The signature is hexadecimal in either case; one that does not decode,
  // or decodes to other than a digest's length, is refused like a wrong one.
  const auto computed = sources.mac(
      *key, crypto::BytesOf(SignedText(request.auth.timestamp, request.version, request.method, request.body)));
  if (!computed) {
    // The platform's provider failed (out of memory, for instance): the
    // request cannot be admitted, and its client still gets its one reply.
    log.Append("Request signature could not be computed: " + computed.error(), LineOrigin::kUnadmitted);
    return refuse();
  }
  const auto presented = DecodeHex(request.auth.signature);
  if (!presented || !ConstantTimeEqual(*presented, *computed)) return refuse();
  return {};
}

}  // namespace trembit::helper::rpc
