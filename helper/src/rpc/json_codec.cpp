#include "rpc/json_codec.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "rpc/record_reader.h"
#include "rpc/replies.h"

namespace trembit::helper::rpc {
namespace {

using reader::FieldSpec;
using reader::RecordSpec;
using reader::Scalar;
using Problem = std::optional<std::string>;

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
Problem assign_string(void* record, Scalar& value) {
  if (value.kind != Scalar::Kind::String) return reader::invalid_type(value, "a string");
  member<Member>(record) = std::move(*value.string);
  return std::nullopt;
}

template <auto Member>
Problem assign_optional_string(void* record, Scalar& value) {
  if (value.kind == Scalar::Kind::Null) {
    member<Member>(record).reset();
    return std::nullopt;
  }
  if (value.kind != Scalar::Kind::String) return reader::invalid_type(value, "a string");
  member<Member>(record) = std::move(*value.string);
  return std::nullopt;
}

template <auto Member>
Problem assign_bool(void* record, Scalar& value) {
  if (value.kind != Scalar::Kind::Boolean) return reader::invalid_type(value, "a boolean");
  member<Member>(record) = value.boolean;
  return std::nullopt;
}

// Unsigned integers: written without fraction or exponent, not negative
// (minus zero is zero), within the member's range.
template <auto Member>
Problem assign_unsigned(void* record, Scalar& value) {
  using Type = std::remove_reference_t<decltype(member<Member>(record))>;
  constexpr std::string_view expectation = sizeof(Type) == 4 ? "u32" : "u64";
  switch (value.kind) {
    case Scalar::Kind::Unsigned:
      if (value.unsigned_value > std::numeric_limits<Type>::max()) return reader::invalid_value(value, expectation);
      member<Member>(record) = static_cast<Type>(value.unsigned_value);
      return std::nullopt;
    case Scalar::Kind::Negative:
      if (value.negative_value != 0) return reader::invalid_value(value, expectation);
      member<Member>(record) = 0;
      return std::nullopt;
    default:
      return reader::invalid_type(value, expectation);
  }
}

void* auth_of(void* request) { return &static_cast<HelperRequest*>(request)->auth; }

const FieldSpec kAuthFields[] = {
    {"timestamp", true, "u64", assign_unsigned<&HelperAuth::timestamp>},
    {"signature", true, "a string", assign_string<&HelperAuth::signature>},
};
const RecordSpec kAuthSpec{"HelperAuth", kAuthFields};

const FieldSpec kRequestFields[] = {
    {"version", true, "u32", assign_unsigned<&HelperRequest::version>},
    {"id", true, "a string", assign_string<&HelperRequest::id>},
    {"method", true, "a string", assign_string<&HelperRequest::method>},
    {"body", false, "a string", assign_string<&HelperRequest::body>},
    {"auth", true, "struct HelperAuth", nullptr, &kAuthSpec, auth_of},
};
const RecordSpec kRequestSpec{"HelperRequest", kRequestFields};

const FieldSpec kStartFields[] = {
    {"path", true, "a string", assign_string<&StartParams::path>},
    {"arg", true, "a string", assign_string<&StartParams::arg>},
    {"home_dir", false, "a string", assign_optional_string<&StartParams::home_dir>},
};
const RecordSpec kStartSpec{"StartParams", kStartFields};

const FieldSpec kPriorityFields[] = {
    {"process_name", true, "a string", assign_string<&PriorityParams::process_name>},
    {"enable", true, "a boolean", assign_bool<&PriorityParams::enable>},
};
const RecordSpec kPrioritySpec{"PriorityParams", kPriorityFields};

template <typename Record>
std::variant<Record, std::string> read(std::string_view text, const RecordSpec& spec) {
  Record record;
  if (auto problem = reader::read_record(text, spec, &record)) return std::move(*problem);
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

// The ENCODE_ERROR reply, assembled directly so that it cannot fail again.
std::string encode_error_reply(std::string_view id, std::string_view message) {
  std::string out = R"({"version":1,"id":)";
  append_json_string(out, id);
  out += R"(,"ok":false,"data":null,"error":{"code":"ENCODE_ERROR","message":)";
  append_json_string(out, message);
  out += "}}";
  return out;
}

// The library's exception text without its "[json.exception.type_error.316] " tag.
std::string writer_description(const std::exception& problem) {
  std::string_view text = problem.what();
  if (!text.empty() && text.front() == '[') {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

nlohmann::ordered_json data_value(const std::optional<ResponseData>& data) {
  if (!data) return nullptr;
  if (auto* text = std::get_if<std::string>(&*data)) return *text;
  if (auto* lines = std::get_if<std::vector<std::string>>(&*data)) return *lines;
  return nullptr;
}

}  // namespace

std::variant<HelperRequest, HelperResponse> decode_request(std::string_view payload) {
  auto decoded = read<HelperRequest>(payload, kRequestSpec);
  if (auto* problem = std::get_if<std::string>(&decoded)) {
    return failure_reply("", "INVALID_REQUEST", std::move(*problem));
  }
  return std::get<HelperRequest>(std::move(decoded));
}

std::variant<StartParams, std::string> decode_start_params(std::string_view body) {
  return read<StartParams>(body, kStartSpec);
}

std::variant<PriorityParams, std::string> decode_priority_params(std::string_view body) {
  return read<PriorityParams>(body, kPrioritySpec);
}

std::string encode_reply(const HelperResponse& reply) {
  try {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["version"] = reply.version;
    document["id"] = reply.id;
    document["ok"] = reply.ok;
    document["data"] = data_value(reply.data);
    if (reply.error) {
      document["error"] = {{"code", reply.error->code}, {"message", reply.error->message}};
    } else {
      document["error"] = nullptr;
    }
    // Strict: a string that is not valid UTF-8 makes the writer fail.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& problem) {
    return encode_error_reply(reply.id, writer_description(problem));
  }
}

}  // namespace trembit::helper::rpc
