#include "rpc/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "rpc/signing.h"

namespace trembit::helper::rpc {
namespace {

using namespace testing;
using Key = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

const Lines kAuthFailed{"Authentication failed"};

struct AdmissionCase {
  const char* name;
  std::function<void(HelperRequest&)> change;  // applied after signing
  std::optional<Key> key = TestKey();
  std::uint64_t arrived_ticks = TicksAt(kNow);  // when the frame was complete
  std::string code = {};                        // empty: admitted
  Lines log = {};
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void ResignAt(HelperRequest& request, std::uint64_t timestamp) {
  request.auth.timestamp = timestamp;
  request.auth.signature = Sign(TestKey(), timestamp, request.method, request.body);
}

TEST(Admission, OutcomesAndTheirLogLines) {
  const std::string stale = "Request timestamp out of window: ";
  const AdmissionCase cases[] = {
      {.name = "signed now", .change = [](HelperRequest&) {}},
      {.name = "5 s behind", .change = [](HelperRequest& r) { ResignAt(r, kNow - 5); }},
      {.name = "5 s ahead", .change = [](HelperRequest& r) { ResignAt(r, kNow + 5); }},
      {.name = "6 s behind",
       .change = [](HelperRequest& r) { ResignAt(r, kNow - 6); },
       .code = "UNAUTHORIZED",
       .log = {stale + "1699999994 vs 1700000000", "Authentication failed"}},
      {.name = "6 s ahead",
       .change = [](HelperRequest& r) { ResignAt(r, kNow + 6); },
       .code = "UNAUTHORIZED",
       .log = {stale + "1700000006 vs 1700000000", "Authentication failed"}},
      {.name = "far future",
       .change = [](HelperRequest& r) { ResignAt(r, ~std::uint64_t{0}); },
       .code = "UNAUTHORIZED",
       .log = {stale + "18446744073709551615 vs 1700000000", "Authentication failed"}},
      {.name = "upper-case digits", .change = [](HelperRequest& r) { r.auth.signature = Upper(r.auth.signature); }},
      {.name = "mixed-case digits",
       .change =
           [](HelperRequest& r) {
             r.auth.signature[0] = static_cast<char>(std::toupper(r.auth.signature[0]));
             r.auth.signature[63] = static_cast<char>(std::toupper(r.auth.signature[63]));
           }},
      {.name = "id changed", .change = [](HelperRequest& r) { r.id = "other"; }},
      {.name = "62 digits",
       .change = [](HelperRequest& r) { r.auth.signature.resize(62); },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "66 digits",
       .change = [](HelperRequest& r) { r.auth.signature += "00"; },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "63 digits",
       .change = [](HelperRequest& r) { r.auth.signature.pop_back(); },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "non-hex digit",
       .change = [](HelperRequest& r) { r.auth.signature[10] = 'g'; },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "empty signature",
       .change = [](HelperRequest& r) { r.auth.signature.clear(); },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "last byte differs",
       .change = [](HelperRequest& r) { r.auth.signature[63] = r.auth.signature[63] == '0' ? '1' : '0'; },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "method changed",
       .change = [](HelperRequest& r) { r.method = "helper.pinG"; },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "body changed",
       .change = [](HelperRequest& r) { r.body = " "; },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "timestamp changed",
       .change = [](HelperRequest& r) { r.auth.timestamp += 1; },
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "other key",
       .change = [](HelperRequest&) {},
       .key = Key{1, 2, 3},
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "no key",
       .change = [](HelperRequest&) {},
       .key = std::nullopt,
       .code = "UNAUTHORIZED",
       .log = kAuthFailed},
      {.name = "version 2, bad signature, no key",
       .change =
           [](HelperRequest& r) {
             r.version = 2;
             r.auth.signature = "x";
           },
       .key = std::nullopt,
       .code = "UNSUPPORTED_VERSION"},
      {.name = "version 0", .change = [](HelperRequest& r) { r.version = 0; }, .code = "UNSUPPORTED_VERSION"},
      {.name = "clock before 1970, timestamp 5",
       .change = [](HelperRequest& r) { ResignAt(r, 5); },
       .arrived_ticks = 1000},
      {.name = "clock before 1970, timestamp 6",
       .change = [](HelperRequest& r) { ResignAt(r, 6); },
       .arrived_ticks = 1000,
       .code = "UNAUTHORIZED",
       .log = {stale + "6 vs 0", "Authentication failed"}},
  };
  for (const auto& c : cases) {
    HelperRequest request = SignedRequest("helper.ping", "", "req-7");
    c.change(request);
    ActivityLog log;
    AdmissionSources sources{[&] { return c.key; }};
    auto admitted = Admit(request, c.arrived_ticks, sources, log);
    if (c.code.empty()) {
      EXPECT_TRUE(admitted) << c.name << ": " << admitted.error().error->code;
    } else {
      ASSERT_FALSE(admitted) << c.name;
      const HelperResponse& refusal = admitted.error();
      EXPECT_EQ(refusal.id, request.id) << c.name;
      EXPECT_FALSE(refusal.ok);
      EXPECT_EQ(refusal.error->code, c.code) << c.name;
      EXPECT_EQ(refusal.error->message,
                c.code == "UNAUTHORIZED" ? "Unauthorized helper request" : "Unsupported helper protocol version");
    }
    EXPECT_EQ(log.Copy(), c.log) << c.name;
  }
}

TEST(Admission, KeysOfEveryLengthWorkAsHmacPrescribes) {
  const Key long_key(100, 0x5a);
  const auto digest = crypto::Sha256(long_key).value();
  const Key hashed_long_key(digest.begin(), digest.end());
  const struct {
    const char* name;
    Key stored;
    Key signing;
  } cases[] = {
      {"empty key", {}, {}},
      {"one block", Key(64, 0x01), Key(64, 0x01)},
      {"longer than a block", long_key, long_key},
      // HMAC replaces a key longer than a block by its digest.
      {"client signs with the digest", long_key, hashed_long_key},
  };
  for (const auto& c : cases) {
    HelperRequest request = SignedRequest("helper.ping");
    request.auth.signature = Sign(c.signing, kNow, "helper.ping", "");
    ActivityLog log;
    AdmissionSources sources{[&] { return std::optional<Key>(c.stored); }};
    EXPECT_TRUE(Admit(request, TicksAt(kNow), sources, log)) << c.name;
  }
}

// A failing provider refuses the request with the usual reply instead of
// ending the connection without one; both lines count as unadmitted.
TEST(Admission, AProviderFailureIsARefusalWithItsReason) {
  AdmissionSources sources{[] { return std::optional<Key>(TestKey()); },
                           [](auto, auto) -> Expected<crypto::Digest> {
                             return Unexpected("BCryptCreateHash failed with status 0xC0000017");
                           }};
  ActivityLog log;
  auto admitted = Admit(SignedRequest("helper.ping", "", "req-9"), TicksAt(kNow), sources, log);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().id, "req-9");
  EXPECT_EQ(admitted.error().error->code, "UNAUTHORIZED");
  EXPECT_EQ(log.Copy(), (Lines{"Request signature could not be computed: BCryptCreateHash failed with status "
                               "0xC0000017",
                               "Authentication failed"}));
}

TEST(Admission, ReadsTheKeyOnlyForVersionOne) {
  int key_reads = 0;
  AdmissionSources sources{[&] {
    ++key_reads;
    return std::optional<Key>(TestKey());
  }};
  ActivityLog log;
  HelperRequest request = SignedRequest("helper.ping");
  request.version = 3;
  (void)Admit(request, TicksAt(kNow), sources, log);
  EXPECT_EQ(key_reads, 0);
  request.version = 1;
  (void)Admit(request, TicksAt(kNow), sources, log);
  EXPECT_EQ(key_reads, 1);
}

TEST(FiletimeClock, CountsWholeSecondsSince1970) {
  const struct {
    std::uint64_t ticks;
    std::uint64_t seconds;
  } cases[] = {
      {0, 0},
      {kUnixEpochTicks - 1, 0},
      {kUnixEpochTicks, 0},
      {kUnixEpochTicks + 9999999, 0},
      {kUnixEpochTicks + 10000000, 1},
      {TicksAt(kNow) + 5000000, kNow},
      {~std::uint64_t{0}, (~std::uint64_t{0} - kUnixEpochTicks) / 10000000},
  };
  for (const auto& c : cases) EXPECT_EQ(UnixSecondsFromFiletime(c.ticks), c.seconds) << c.ticks;
}

TEST(ConstantTimeEqual, ComparesEveryByte) {
  std::vector<std::uint8_t> a(32, 0x42);
  EXPECT_TRUE(ConstantTimeEqual(a, a));
  for (std::size_t i : {0u, 17u, 31u}) {
    for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
      auto b = a;
      b[i] ^= flip;
      EXPECT_FALSE(ConstantTimeEqual(a, b)) << i << " " << int(flip);
    }
  }
  EXPECT_FALSE(ConstantTimeEqual(a, std::vector<std::uint8_t>(31, 0x42)));
}

}  // namespace
}  // namespace trembit::helper::rpc
