/*
 * Converts between JSON text and the protocol's records. For decoding, static schema tables pair
 * each member name with a function that checks and stores its value; the record reader walks the
 * text and calls these functions through untyped record pointers. Encoding goes the other way
 * without the JSON library: the reply is built piece by piece, and each string is checked for
 * valid UTF-8 before it is appended. A failed check discards the partial reply in favour of a
 * fixed error reply.
 */
#include "rpc/json_codec.h"

#include <cstdio>
#include <limits>

#include "rpc/record_reader.h"
#include "rpc/replies.h"
#include "trembit/utf.h"

namespace trembit::helper::rpc {
namespace {

using reader::FieldSchema;
using reader::RecordSchema;
using reader::Scalar;

template <typename T>
struct MemberOf;
// Takes the owning class out of a member pointer's type: for &HelperAuth::timestamp, owner is
// HelperAuth.
template <typename Owner, typename Type>
struct MemberOf<Type Owner::*> {
  using owner = Owner;
};

// The cast is unchecked. `record` must point to the class that owns Member, so a schema may only
// be used with the record type its assigners name.
template <auto Member>
auto& MemberIn(void* record) {
  return static_cast<typename MemberOf<decltype(Member)>::owner*>(record)->*Member;
}

template <auto Member>
Expected<void> AssignString(void* record, Scalar& value) {
  if (value.kind != Scalar::Kind::String) return Unexpected(reader::InvalidType(value, "a string"));
  // Moves the text out of the string the reader lent, which is left in a moved-from state.
  MemberIn<Member>(record) = std::move(*value.string);
  return {};
}

template <auto Member>
Expected<void> AssignOptionalString(void* record, Scalar& value) {
  // An explicit null is accepted and clears the member, unlike in AssignString, where null is a
  // type error.
  if (value.kind == Scalar::Kind::Null) {
    MemberIn<Member>(record).reset();
    return {};
  }
  if (value.kind != Scalar::Kind::String) return Unexpected(reader::InvalidType(value, "a string"));
  MemberIn<Member>(record) = std::move(*value.string);
  return {};
}

template <auto Member>
Expected<void> AssignBool(void* record, Scalar& value) {
  if (value.kind != Scalar::Kind::Boolean) return Unexpected(reader::InvalidType(value, "a boolean"));
  MemberIn<Member>(record) = value.boolean;
  return {};
}

// Unsigned integers: written without fraction or exponent, not negative
// (minus zero is zero), within the member's range.
template <auto Member>
Expected<void> AssignUnsigned(void* record, Scalar& value) {
  using Type = std::remove_reference_t<decltype(MemberIn<Member>(record))>;
  constexpr std::string_view expectation = sizeof(Type) == 4 ? "u32" : "u64";
  switch (value.kind) {
    case Scalar::Kind::Unsigned:
      // For a 32-bit member, 4294967295 is stored, while 4294967296 is refused here instead of
      // being cut down to 0 by the cast.
      if (value.unsigned_value > std::numeric_limits<Type>::max()) {
        return Unexpected(reader::InvalidValue(value, expectation));
      }
      MemberIn<Member>(record) = static_cast<Type>(value.unsigned_value);
      return {};
    // The library reports numbers written with a minus sign separately, so -0 arrives here with
    // the value 0 and is stored, while -5 is refused.
    case Scalar::Kind::Negative:
      if (value.negative_value != 0) return Unexpected(reader::InvalidValue(value, expectation));
      MemberIn<Member>(record) = 0;
      return {};
    default:
      return Unexpected(reader::InvalidType(value, expectation));
  }
}

// Leads the reader from a request to its auth member, so that the nested schema's assigners get a
// HelperAuth pointer.
void* AuthOf(void* request) {
  return &static_cast<HelperRequest*>(request)->auth;
}

const FieldSchema kAuthFields[] = {
    {"timestamp", true, "u64", AssignUnsigned<&HelperAuth::timestamp>},
    {"signature", true, "a string", AssignString<&HelperAuth::signature>},
};
const RecordSchema kAuthSchema{"HelperAuth", kAuthFields};

// The order of entries is part of the format, because a record written as an array is matched by
// position. A member that is not required may be absent from an object, but an array must still
// hold a value for it. The auth entry has no assigner: it is filled through its nested schema, and
// the reader refuses a scalar there before it would call one.
const FieldSchema kRequestFields[] = {
    {"version", true, "u32", AssignUnsigned<&HelperRequest::version>},
    {"id", true, "a string", AssignString<&HelperRequest::id>},
    {"method", true, "a string", AssignString<&HelperRequest::method>},
    {"body", false, "a string", AssignString<&HelperRequest::body>},
    {"auth", true, "struct HelperAuth", nullptr, &kAuthSchema, AuthOf},
};
const RecordSchema kRequestSchema{"HelperRequest", kRequestFields};

const FieldSchema kStartFields[] = {
    {"path", true, "a string", AssignString<&StartParams::path>},
    {"arg", true, "a string", AssignString<&StartParams::arg>},
    {"home_dir", false, "a string", AssignOptionalString<&StartParams::home_dir>},
};
const RecordSchema kStartSchema{"StartParams", kStartFields};

const FieldSchema kPriorityFields[] = {
    {"process_name", true, "a string", AssignString<&PriorityParams::process_name>},
    {"enable", true, "a boolean", AssignBool<&PriorityParams::enable>},
};
const RecordSchema kPrioritySchema{"PriorityParams", kPriorityFields};

template <typename Record>
Expected<Record> Read(std::string_view text, const RecordSchema& schema) {
  // The reader may have filled some members before it meets a problem; the partly filled record is
  // dropped on failure.
  Record record;
  auto filled = reader::ReadRecord(text, schema, &record);
  if (!filled) return Unexpected(std::move(filled).error());
  return record;
}

// A JSON string the way every reply writes it: quotation mark and backslash
// escaped, the five short control escapes, \u00xx for the other control
// characters, everything else (solidus, DEL, non-ASCII) as it is.
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[c & 0x0f];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

// Measures by running the real encoder, so the size cannot drift from what a reply contains. The
// three characters a"b take 6 bytes: two outer quotes, a, b and the two-byte escape.
std::size_t EncodedStringSize(std::string_view text) {
  std::string encoded;
  AppendJsonString(encoded, text);
  return encoded.size();
}

std::vector<std::string> NewestLinesWithin(std::string_view id, std::vector<std::string> lines,
                                           std::size_t frame_limit) {
  // Size of the reply around the lines, with the brackets of the empty list already counted, so
  // each line adds only its own string and a comma.
  const std::size_t empty_reply = EncodeReply(SuccessReply(std::string(id), std::vector<std::string>{})).size();
  std::size_t size = empty_reply;
  std::size_t kept = 0;  // the newest lines, counted from the back
  while (kept < lines.size()) {
    const std::string& line = lines[lines.size() - 1 - kept];
    const std::size_t added = EncodedStringSize(line) + (kept > 0 ? 1 : 0);  // a comma between lines
    // Reaching the limit exactly is allowed. With an empty reply of 70 bytes, a limit of 100 and
    // encoded lines of 12, 15 and 20 bytes from the newest back, the sizes are 82, then 98, then
    // 119, so two lines are kept.
    if (size + added > frame_limit) break;
    size += added;
    ++kept;
  }
  // Lines were counted from the back, so removing the front leaves the kept ones in their original
  // order; with none kept the list becomes empty.
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kept));
  return lines;
}

namespace {

// The ENCODE_ERROR reply, assembled directly so that it cannot fail again.
std::string EncodeErrorReply(std::string_view id, std::string_view message) {
  std::string out = R"({"version":1,"id":)";
  AppendJsonString(out, id);
  out += R"(,"ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":)";
  AppendJsonString(out, message);
  out += "}}";
  return out;
}

// Fails at the first byte at which `text` stops being well-formed UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included), with
// the description the ENCODE_ERROR reply carries: the byte that does not fit,
// or the last byte when the text ends inside a sequence.
Expected<void> CheckReplyUtf8(std::string_view text) {
  const std::optional<Utf8Fault> fault = FindUtf8Fault(text);
  if (!fault) return {};
  // A fault position equal to the size means the text ended inside a sequence. For the four bytes
  // 61 62 E2 82 the report names index 3 and 0x82.
  const bool incomplete = fault->at == text.size();
  const std::size_t index = incomplete ? text.size() - 1 : fault->at;
  // The longest description is 25 characters of wording, 10 for " at index ", 20 digits and 6 for
  // the byte, 61 in all, so it is not truncated.
  char description[96];
  std::snprintf(description, sizeof description, "%s at index %zu: 0x%02X",
                incomplete ? "incomplete UTF-8 sequence" : "invalid UTF-8 byte", index,
                static_cast<unsigned char>(text[index]));
  return Unexpected(std::string(description));
}

// The reply's compact form. Fails with a description when a string is not
// well-formed UTF-8.
class ReplyWriter {
 public:
  ReplyWriter() { out_.reserve(128); }

  // On failure the output holds an unfinished reply and must not be taken. The returned error is
  // the one String stored last, which is why each failed step returns last_check_ at once.
  Expected<void> Write(const HelperResponse& reply) {
    out_ += R"({"version":)";
    out_ += std::to_string(reply.version);
    out_ += R"(,"id":)";
    if (!String(reply.id)) return last_check_;
    out_ += reply.ok ? R"(,"ok":true,"data":)" : R"(,"ok":false,"data":)";
    if (!Data(reply.data)) return last_check_;
    out_ += R"(,"error":)";
    if (!reply.error) {
      out_ += "null";
    } else {
      out_ += R"({"code":)";
      if (!String(reply.error->code)) return last_check_;
      out_ += R"(,"message":)";
      if (!String(reply.error->message)) return last_check_;
      out_ += '}';
    }
    out_ += '}';
    return {};
  }

  std::string Take() { return std::move(out_); }

 private:
  // Checks before appending, so the output never receives a string that is not valid UTF-8.
  bool String(std::string_view text) {
    last_check_ = CheckReplyUtf8(text);
    if (!last_check_) return false;
    AppendJsonString(out_, text);
    return true;
  }

  bool Data(const std::optional<ResponseData>& value) {
    // A reply without data and one with an explicit JsonNull look the same to the client.
    if (!value || std::holds_alternative<JsonNull>(*value)) {
      out_ += "null";
      return true;
    }
    if (auto* text = std::get_if<std::string>(&*value)) return String(*text);
    const auto& lines = std::get<std::vector<std::string>>(*value);
    out_ += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out_ += ',';
      if (!String(lines[i])) return false;
    }
    out_ += ']';
    return true;
  }

  std::string out_;
  Expected<void> last_check_;  // of the last string written
};

}  // namespace

Expected<HelperRequest, HelperResponse> DecodeRequest(std::string_view payload) {
  auto decoded = Read<HelperRequest>(payload, kRequestSchema);
  // The id is left empty because decoding may have failed before the id was read.
  if (!decoded) return Unexpected(FailureReply("", "INVALID_REQUEST", std::move(decoded).error()));
  return std::move(decoded).value();
}

Expected<StartParams> DecodeStartParams(std::string_view body) {
  return Read<StartParams>(body, kStartSchema);
}

Expected<PriorityParams> DecodePriorityParams(std::string_view body) {
  return Read<PriorityParams>(body, kPrioritySchema);
}

std::string EncodeReply(const HelperResponse& reply) {
  ReplyWriter writer;
  const auto written = writer.Write(reply);
  // Whatever the writer had produced is discarded with it; only the id and the description go into
  // the replacement.
  if (!written) return EncodeErrorReply(reply.id, written.error());
  return writer.Take();
}

}  // namespace trembit::helper::rpc
