// The request path of one connection after the frame is read: decode the
// payload, admit it, dispatch it to the recording fake operations
// (rpc/recording_operations.h) and encode the reply (rpc::AnswerPayload).
//
// Input: one control byte, then the payload.
//   bit 0     re-sign: the decoded request is written back as JSON with a
//             valid signature, so fuzzed requests get past admission
//   bit 1     the key slot is empty
//   bits 2-3  what every fake operation does: succeed, fail with a text,
//             fail with a text that is not UTF-8, throw
//   bits 4-7  the re-signed timestamp's distance from the helper's clock,
//             -8..+7 seconds
//
// A "helper.logs" request finds the log full of the longest lines its body
// can make (repeated past the line limit), so that the reply is as large as a
// log can make it.
//
// Invariants: the reader agrees with the JSON library on what is JSON (a
// text it decodes the library accepts; a text the library accepts it refuses,
// if at all, for the record and not for its syntax, but for a number token
// longer than the protocol's, a NUL, which the library takes for the end,
// a byte order mark, which the library skips, and a number out of a
// double's range where no field takes it, which the library refuses); a refusal is at most
// RefusalBytesBound of the payload; every reply is compact JSON of the
// reply's shape, with the request's id; only admitted requests reach an operation; a correctly signed
// fresh request is never refused for authentication; an empty key slot
// refuses every version-1 request; the stop is planned exactly for a
// successful "helper.stop_service"; a "helper.logs" reply fits one frame and
// carries the newest lines, as many as fit a given limit.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include "base/activity_log_text.h"
#include "base/hex.h"
#include "base/utf8_check.h"
#include "check.h"
#include "crypto/sha256.h"
#include "fuzz_input.h"
#include "ipc/frame.h"
#include "rpc/admission.h"
#include "rpc/exchange.h"
#include "rpc/json_codec.h"
#include "rpc/recording_operations.h"
#include "rpc/replies.h"

namespace {

using namespace trembit::helper;
using nlohmann::ordered_json;
using trembit::Unexpected;

constexpr std::uint64_t kNow = 1700000000;
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
const std::string kDigest(64, 'a');
const std::vector<std::uint8_t> kKey(32, 0x5a);

enum class Outcome { kSuccess, kFailure, kNotUtf8Failure, kThrow };

// What every fake operation does.
void SetOutcome(rpc::testing::RecordingOperations& operations, Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess:
      return;
    case Outcome::kFailure:
      operations.outcome = Unexpected("the operation failed");
      return;
    case Outcome::kNotUtf8Failure:
      operations.outcome = Unexpected("bad \xff byte");
      return;
    case Outcome::kThrow:
      operations.throws = "fake failure";
      return;
  }
}

// The request written back as JSON, signed with the test key.
std::string Resigned(rpc::HelperRequest request, std::int64_t clock_offset) {
  request.auth.timestamp = static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) + clock_offset);
  auto mac =
      trembit::crypto::HmacSha256(kKey, trembit::crypto::BytesOf(rpc::SignedText(
                                            request.auth.timestamp, request.version, request.method, request.body)))
          .value();
  ordered_json json{{"version", request.version},
                    {"id", request.id},
                    {"method", request.method},
                    {"body", request.body},
                    {"auth", {{"timestamp", request.auth.timestamp}, {"signature", ToHex(mac)}}}};
  return json.dump();
}

bool IsStringOrNull(const ordered_json& value) {
  return value.is_string() || value.is_null();
}

// The reply's shape: {"version":1,"id":..,"ok":..,"data":..,"error":..} in
// that order, data only with ok, error exactly without it.
ordered_json CheckedReply(const std::string& payload) {
  FUZZ_CHECK(ordered_json::accept(payload));
  ordered_json reply = ordered_json::parse(payload);
  FUZZ_CHECK(reply.dump() == payload);  // compact, as parsed
  FUZZ_CHECK(reply.is_object() && reply.size() == 5);
  const std::vector<std::string> keys{"version", "id", "ok", "data", "error"};
  std::size_t at = 0;
  for (const auto& item : reply.items()) FUZZ_CHECK(item.key() == keys[at++]);
  FUZZ_CHECK(reply["version"] == 1);
  FUZZ_CHECK(reply["id"].is_string());
  FUZZ_CHECK(reply["ok"].is_boolean());
  const auto& data = reply["data"];
  const auto& error = reply["error"];
  if (reply["ok"].get<bool>()) {
    FUZZ_CHECK(error.is_null());
    FUZZ_CHECK(IsStringOrNull(data) || data.is_array());
    if (data.is_array()) {
      for (const auto& line : data) FUZZ_CHECK(line.is_string());
    }
  } else {
    static const std::set<std::string> kCodes{
        "INVALID_REQUEST", "UNSUPPORTED_VERSION", "UNAUTHORIZED",     "UNKNOWN_METHOD",
        "INVALID_BODY",    "CORE_START_FAILED",   "CORE_STOP_FAILED", "PROCESS_PRIORITY_FAILED",
        "ENCODE_ERROR"};
    FUZZ_CHECK(data.is_null());
    FUZZ_CHECK(error.is_object() && error.size() == 2);
    FUZZ_CHECK(error.contains("code") && error["code"].is_string());
    FUZZ_CHECK(error.contains("message") && error["message"].is_string());
    FUZZ_CHECK(kCodes.contains(error["code"].get<std::string>()));
  }
  return reply;
}

void FillLog(ActivityLog& log, std::string_view body) {
  if (body.empty()) return;
  std::string line;
  while (line.size() <= kMaxLogLineBytes) line += body;
  for (std::size_t i = 0; i < ActivityLog::kCapacity; ++i) log.Append(line);
}

bool EndsWithLines(const std::vector<std::string>& all, const std::vector<std::string>& newest) {
  return newest.size() <= all.size() &&
         std::equal(newest.begin(), newest.end(), all.end() - static_cast<std::ptrdiff_t>(newest.size()));
}

std::size_t LogsReplySize(const std::string& id, std::vector<std::string> lines) {
  return rpc::EncodeReply(rpc::SuccessReply(id, std::move(lines))).size();
}

// The lines kept for a limit are the newest, fit it with the id, and one
// more would not fit.
void CheckNewestLines(const std::string& id, const std::vector<std::string>& lines) {
  const std::size_t empty = LogsReplySize(id, {});
  const std::size_t full = LogsReplySize(id, lines);
  for (std::size_t limit : {full, full - 1, (empty + full) / 2, empty, empty - 1}) {
    const auto kept = rpc::NewestLinesWithin(id, lines, limit);
    FUZZ_CHECK(EndsWithLines(lines, kept));
    if (limit < empty) {
      FUZZ_CHECK(kept.empty());  // not even the id fits
      continue;
    }
    FUZZ_CHECK(LogsReplySize(id, kept) <= limit);
    if (kept.size() < lines.size()) {
      std::vector<std::string> one_more(lines.end() - static_cast<std::ptrdiff_t>(kept.size() + 1), lines.end());
      FUZZ_CHECK(LogsReplySize(id, one_more) > limit);
    }
  }
}

// The reader's texts for a text that is not JSON.
bool IsSyntaxError(const std::string& message) {
  static const std::vector<std::string> kTexts{
      "EOF while parsing", "expected value", "expected ident", "expected `",
      "key must be a",     "invalid escape", "invalid number", "invalid unicode code point",
      "control character", "lone leading",   "lone trailing",  "number too long"};
  return std::any_of(kTexts.begin(), kTexts.end(), [&](const std::string& text) { return message.starts_with(text); });
}

// Whether the library refuses the text only for a number out of a double's
// range, which the reader does not convert where no field takes it.
bool OnlyANumberOutOfRange(const std::string& payload) {
  try {
    [[maybe_unused]] const ordered_json parsed = ordered_json::parse(payload);
  } catch (const nlohmann::json::out_of_range& error) {
    return error.id == 406;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return false;
}

void CheckReaderAgreesWithTheLibrary(const std::string& payload,
                                     const trembit::Expected<rpc::HelperRequest, rpc::HelperResponse>& decoded) {
  const bool accepted = ordered_json::accept(payload);
  if (decoded) {
    FUZZ_CHECK(accepted || OnlyANumberOutOfRange(payload));
    return;
  }
  const std::string& message = decoded.error().error->message;
  const bool library_differs = payload.find('\0') != std::string::npos ||
                               (!payload.empty() && static_cast<unsigned char>(payload[0]) == 0xEF) ||
                               message.starts_with("number too long");
  if (accepted && !library_differs) FUZZ_CHECK(!IsSyntaxError(message));
}

std::string ErrorCode(const ordered_json& reply) {
  return reply["error"].is_null() ? "" : reply["error"]["code"].get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trembit::fuzz::FuzzInput input(data, size);
  const std::uint8_t control = input.Byte();
  const bool resign = control & 1;
  const bool key_present = !(control & 2);
  const auto outcome = static_cast<Outcome>((control >> 2) & 3);
  const std::int64_t clock_offset = static_cast<std::int64_t>(control >> 4) - 8;
  std::string payload(input.Rest());

  // The connection refuses a payload that is not UTF-8 before decoding it.
  if (!CheckUtf8(payload)) return 0;

  auto decoded = rpc::DecodeRequest(payload);
  CheckReaderAgreesWithTheLibrary(payload, decoded);
  rpc::HelperRequest* request = decoded ? &decoded.value() : nullptr;
  if (request && resign) payload = Resigned(*request, clock_offset);
  const std::size_t received = payload.size();

  static asio::io_context io;
  rpc::testing::RecordingOperations operations;
  SetOutcome(operations, outcome);
  ActivityLog log;
  if (request && request->method == "helper.logs") FillLog(log, request->body);
  std::optional<std::vector<std::uint8_t>> key;
  if (key_present) key = kKey;
  rpc::AdmissionSources admission{[&] { return key; }};
  // The blocking operations run on the same single thread: the target stays
  // deterministic and every input is answered before the next one.
  rpc::Dispatcher dispatcher(kDigest, operations, io.get_executor(), admission, log);
  auto plan_future = asio::co_spawn(io, rpc::AnswerPayload(payload, kUnixEpochTicks + kNow * 10000000ULL, dispatcher),
                                    asio::use_future);
  io.restart();
  io.run();
  const rpc::ReplyPlan plan = plan_future.get();

  const ordered_json reply = CheckedReply(plan.payload);
  const std::string code = ErrorCode(reply);
  if (code == "INVALID_REQUEST" || code == "UNAUTHORIZED" || code == "UNSUPPORTED_VERSION") {
    FUZZ_CHECK(plan.payload.size() <= rpc::RefusalBytesBound(received));
  }
  if (!request) {
    // The id is the JSON string "" (json::empty() would be false for it).
    FUZZ_CHECK(code == "INVALID_REQUEST" && reply["id"] == "");  // NOLINT(readability-container-size-empty)
    FUZZ_CHECK(operations.calls.empty() && !plan.stop_service);
    return 0;
  }

  // Re-signing keeps every field the signature does not cover.
  FUZZ_CHECK(reply["id"] == request->id);
  const bool refused = code == "UNAUTHORIZED" || code == "UNSUPPORTED_VERSION";
  FUZZ_CHECK(code != "INVALID_REQUEST");
  FUZZ_CHECK((request->version != 1) == (code == "UNSUPPORTED_VERSION"));
  if (request->version == 1 && !key_present) FUZZ_CHECK(code == "UNAUTHORIZED");
  if (request->version == 1 && key_present && resign) {
    const bool fresh = clock_offset >= -5 && clock_offset <= 5;
    FUZZ_CHECK((code == "UNAUTHORIZED") == !fresh);
  }
  if (refused) FUZZ_CHECK(operations.calls.empty());
  FUZZ_CHECK(operations.calls.size() <= 1);
  FUZZ_CHECK(plan.stop_service == (request->method == rpc::kStopServiceMethod && reply["ok"].get<bool>()));
  if (reply["ok"].get<bool>() && request->method == "helper.ping") FUZZ_CHECK(reply["data"] == kDigest);
  if (reply["ok"].get<bool>() && request->method == "helper.logs") {
    FUZZ_CHECK(plan.payload.size() <= kFrameLimit);
    const auto lines = log.Copy();
    FUZZ_CHECK(EndsWithLines(lines, reply["data"].get<std::vector<std::string>>()));
    // A few of the newest lines, so that every limit below is cheap to check.
    const auto few = static_cast<std::ptrdiff_t>(std::min<std::size_t>(lines.size(), 8));
    CheckNewestLines(request->id, {lines.end() - few, lines.end()});
  }
  if (operations.calls.size() == 1) {
    // The fake's outcome decides the reply; a text that is not UTF-8 cannot
    // be written and becomes ENCODE_ERROR.
    FUZZ_CHECK(reply["ok"].get<bool>() == (outcome == Outcome::kSuccess));
    if (outcome == Outcome::kNotUtf8Failure) FUZZ_CHECK(code == "ENCODE_ERROR");
    if (outcome == Outcome::kThrow) FUZZ_CHECK(reply["error"]["message"].get<std::string>().ends_with("fake failure"));
  }
  return 0;
}
