#include "rpc/json_codec.h"

#include <cstdio>
#include <limits>

#include "rpc/record_reader.h"
#include "rpc/replies.h"

namespace trembit::helper::rpc {
namespace {

using reader::FieldSchema;
using reader::RecordSchema;
using reader::Scalar;

template <typename T>
struct MemberOf;
template <typename Owner, typename Type>
struct MemberOf<Type Owner::*> {
  using owner = Owner;
};

template <auto Member>
auto& member(void* record) {
  return static_cast<typename MemberOf<decltype(Member)>::owner*>(record)->*Member;
}

template <auto Member>
Expected<void> assign_string(void* record, Scalar& value) {
  if (value.kind != Scalar::Kind::String) return Unexpected(reader::invalid_type(value, "a string"));
  member<Member>(record) = std::move(*value.string);
  return {};
}

template <auto Member>
Expected<void> assign_optional_string(void* record, Scalar& value) {
  if (value.kind == Scalar::Kind::Null) {
    member<Member>(record).reset();
    return {};
  }
  if (value.kind != Scalar::Kind::String) return Unexpected(reader::invalid_type(value, "a string"));
  member<Member>(record) = std::move(*value.string);
  return {};
}

template <auto Member>
Expected<void> assign_bool(void* record, Scalar& value) {
  if (value.kind != Scalar::Kind::Boolean) return Unexpected(reader::invalid_type(value, "a boolean"));
  member<Member>(record) = value.boolean;
  return {};
}

// Unsigned integers: written without fraction or exponent, not negative
// (minus zero is zero), within the member's range.
template <auto Member>
Expected<void> assign_unsigned(void* record, Scalar& value) {
  using Type = std::remove_reference_t<decltype(member<Member>(record))>;
  constexpr std::string_view expectation = sizeof(Type) == 4 ? "u32" : "u64";
  switch (value.kind) {
    case Scalar::Kind::Unsigned:
      if (value.unsigned_value > std::numeric_limits<Type>::max()) {
        return Unexpected(reader::invalid_value(value, expectation));
      }
      member<Member>(record) = static_cast<Type>(value.unsigned_value);
      return {};
    case Scalar::Kind::Negative:
      if (value.negative_value != 0) return Unexpected(reader::invalid_value(value, expectation));
      member<Member>(record) = 0;
      return {};
    default:
      return Unexpected(reader::invalid_type(value, expectation));
  }
}

void* auth_of(void* request) { return &static_cast<HelperRequest*>(request)->auth; }

const FieldSchema kAuthFields[] = {
    {"timestamp", true, "u64", assign_unsigned<&HelperAuth::timestamp>},
    {"signature", true, "a string", assign_string<&HelperAuth::signature>},
};
const RecordSchema kAuthSchema{"HelperAuth", kAuthFields};

const FieldSchema kRequestFields[] = {
    {"version", true, "u32", assign_unsigned<&HelperRequest::version>},
    {"id", true, "a string", assign_string<&HelperRequest::id>},
    {"method", true, "a string", assign_string<&HelperRequest::method>},
    {"body", false, "a string", assign_string<&HelperRequest::body>},
    {"auth", true, "struct HelperAuth", nullptr, &kAuthSchema, auth_of},
};
const RecordSchema kRequestSchema{"HelperRequest", kRequestFields};

const FieldSchema kStartFields[] = {
    {"path", true, "a string", assign_string<&StartParams::path>},
    {"arg", true, "a string", assign_string<&StartParams::arg>},
    {"home_dir", false, "a string", assign_optional_string<&StartParams::home_dir>},
};
const RecordSchema kStartSchema{"StartParams", kStartFields};

const FieldSchema kPriorityFields[] = {
    {"process_name", true, "a string", assign_string<&PriorityParams::process_name>},
    {"enable", true, "a boolean", assign_bool<&PriorityParams::enable>},
};
const RecordSchema kPrioritySchema{"PriorityParams", kPriorityFields};

template <typename Record>
Expected<Record> read(std::string_view text, const RecordSchema& schema) {
  Record record;
  auto filled = reader::read_record(text, schema, &record);
  if (!filled) return Unexpected(std::move(filled).error());
  return record;
}

// A JSON string the way every reply writes it: quotation mark and backslash
// escaped, the five short control escapes, \u00xx for the other control
// characters, everything else (solidus, DEL, non-ASCII) as it is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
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

std::size_t encoded_string_size(std::string_view text) {
  std::string encoded;
  append_json_string(encoded, text);
  return encoded.size();
}

std::vector<std::string> newest_lines_within(std::string_view id, std::vector<std::string> lines,
                                             std::size_t frame_limit) {
  const std::size_t empty_reply = encode_reply(success_reply(std::string(id), std::vector<std::string>{})).size();
  std::size_t size = empty_reply;
  std::size_t kept = 0;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::size_t added = encoded_string_size(*line) + (kept > 0 ? 1 : 0);  // a comma between lines
    if (size + added > frame_limit) break;
    size += added;
    ++kept;
  }
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kept));
  return lines;
}

namespace {

// The ENCODE_ERROR reply, assembled directly so that it cannot fail again.
std::string encode_error_reply(std::string_view id, std::string_view message) {
  std::string out = R"({"version":1,"id":)";
  append_json_string(out, id);
  out += R"(,"ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":)";
  append_json_string(out, message);
  out += "}}";
  return out;
}

// Fails at the first byte at which `text` stops being well-formed UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included), with
// the description the ENCODE_ERROR reply carries.
Expected<void> check_reply_utf8(std::string_view text) {
  auto describe = [](const char* what, std::size_t index, unsigned char byte) {
    char text_buffer[96];
    std::snprintf(text_buffer, sizeof text_buffer, "%s at index %zu: 0x%02X", what, index, byte);
    return std::string(text_buffer);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // allowed range of the second byte
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return Unexpected(describe("invalid UTF-8 byte", i, byte));
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size()) {
        const auto last = static_cast<unsigned char>(text[i + k - 1]);
        return Unexpected(describe("incomplete UTF-8 sequence", i + k - 1, last));
      }
      auto next = static_cast<unsigned char>(text[i + k]);
      bool allowed = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
      if (!allowed) return Unexpected(describe("invalid UTF-8 byte", i + k, next));
    }
    i += length;
  }
  return {};
}

// The reply's compact form. Fails with a description when a string is not
// well-formed UTF-8.
class ReplyWriter {
 public:
  ReplyWriter() { out_.reserve(128); }

  Expected<void> write(const HelperResponse& reply) {
    out_ += R"({"version":)";
    out_ += std::to_string(reply.version);
    out_ += R"(,"id":)";
    if (!string(reply.id)) return last_check_;
    out_ += reply.ok ? R"(,"ok":true,"data":)" : R"(,"ok":false,"data":)";
    if (!data(reply.data)) return last_check_;
    out_ += R"(,"error":)";
    if (!reply.error) {
      out_ += "null";
    } else {
      out_ += R"({"code":)";
      if (!string(reply.error->code)) return last_check_;
      out_ += R"(,"message":)";
      if (!string(reply.error->message)) return last_check_;
      out_ += '}';
    }
    out_ += '}';
    return {};
  }

  std::string take() { return std::move(out_); }

 private:
  bool string(std::string_view text) {
    last_check_ = check_reply_utf8(text);
    if (!last_check_) return false;
    append_json_string(out_, text);
    return true;
  }

  bool data(const std::optional<ResponseData>& value) {
    if (!value || std::holds_alternative<JsonNull>(*value)) {
      out_ += "null";
      return true;
    }
    if (auto* text = std::get_if<std::string>(&*value)) return string(*text);
    const auto& lines = std::get<std::vector<std::string>>(*value);
    out_ += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out_ += ',';
      if (!string(lines[i])) return false;
    }
    out_ += ']';
    return true;
  }

  std::string out_;
  Expected<void> last_check_;  // of the last string written
};

}  // namespace

Expected<HelperRequest, HelperResponse> decode_request(std::string_view payload) {
  auto decoded = read<HelperRequest>(payload, kRequestSchema);
  if (!decoded) return Unexpected(failure_reply("", "INVALID_REQUEST", std::move(decoded).error()));
  return std::move(decoded).value();
}

Expected<StartParams> decode_start_params(std::string_view body) { return read<StartParams>(body, kStartSchema); }

Expected<PriorityParams> decode_priority_params(std::string_view body) {
  return read<PriorityParams>(body, kPrioritySchema);
}

std::string encode_reply(const HelperResponse& reply) {
  ReplyWriter writer;
  const auto written = writer.write(reply);
  if (!written) return encode_error_reply(reply.id, written.error());
  return writer.take();
}

}  // namespace trembit::helper::rpc
