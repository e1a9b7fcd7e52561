// The hexadecimal key rules (configuration key, digest text) and the naming
// rules of the configuration, over fuzzed variable values and paths.
//
// Input: a flags byte, then up to three fields separated by NUL bytes: the
// service name variable, the pipe name variable, the executable's path.
// Flags bits 0-2 say which of the three are set (a clear bit: absent). Every
// field also goes through the key rules as a HELPER_AUTH_KEY value, and the
// first 32 bytes of the input as a digest.
//
// Invariants: a key decodes exactly when it is an even number of hex digits,
// to bytes that encode back to the same digits; a refusal names the first
// faulty character and its position; a digest's hex text decodes back to the
// digest; a quoted character is valid UTF-8 with no raw control character;
// loading a key logs exactly one line and stores only what decoded; the
// executable stem is a separator-free start of the last path component; a
// service name that marks development makes the variant a development one.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/config_rules.h"
#include "base/hex.h"
#include "base/utf8_check.h"
#include "check.h"
#include "crypto/sha256.h"
#include "fuzz_input.h"

namespace {

using namespace trembit::helper;
using Bytes = std::vector<std::uint8_t>;

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string lowercase_hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void check_quoted_character(std::uint8_t code) {
  const std::string quoted = quoted_character(code);
  FUZZ_CHECK(check_utf8(quoted));
  FUZZ_CHECK(quoted.size() >= 3 && quoted.front() == '\'' && quoted.back() == '\'');
  for (char c : std::string_view(quoted).substr(1, quoted.size() - 2)) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  const bool plain = code >= 0x20 && code < 0x7F && code != '\'' && code != '\\';
  if (plain) FUZZ_CHECK(quoted == std::string{'\'', static_cast<char>(code), '\''});
}

void check_hex_key(std::string_view text) {
  const auto decoded = decode_hex(text);
  const auto first_bad = std::find_if_not(text.begin(), text.end(), is_hex_digit);
  if (decoded) {
    FUZZ_CHECK(text.size() % 2 == 0 && first_bad == text.end());
    FUZZ_CHECK(lowercase_hex(*decoded) == lowercase(text));
    return;
  }
  const auto& error = decoded.error();
  if (text.size() % 2 != 0) {
    FUZZ_CHECK(error == "Odd number of digits");
    return;
  }
  FUZZ_CHECK(first_bad != text.end());
  const auto position = static_cast<std::size_t>(first_bad - text.begin());
  FUZZ_CHECK(error == "Invalid character " + quoted_character(static_cast<std::uint8_t>(*first_bad)) +
                          " at position " + std::to_string(position));
}

void check_key_loading(std::string_view text) {
  AuthKeySlot slot;
  ActivityLog log;
  const Bytes before{1, 2, 3};
  slot.store(before);
  config::load_auth_key(std::string(text), slot, log);
  FUZZ_CHECK(log.copy().size() == 1);
  const auto decoded = decode_hex(text);
  const auto stored = slot.copy();
  if (const Bytes* bytes = decoded ? &*decoded : nullptr) {
    // A key too short to be usable may be refused, but never replaced by other bytes.
    FUZZ_CHECK(!stored || *stored == *bytes || *stored == before);
    if (bytes->size() >= 16) FUZZ_CHECK(stored == *bytes);
  } else {
    FUZZ_CHECK(stored == before);
  }
}

void check_digest_text(std::string_view raw) {
  if (raw.size() < 32) return;
  trembit::crypto::Digest digest{};
  std::memcpy(digest.data(), raw.data(), digest.size());
  const std::string text = to_hex(digest);
  FUZZ_CHECK(text == lowercase_hex(Bytes(digest.begin(), digest.end())));
  const auto decoded = decode_hex(text);
  FUZZ_CHECK(decoded && *decoded == Bytes(digest.begin(), digest.end()));
}

void check_stem(std::string_view path) {
  const auto stem = config::executable_stem(path);
  const std::size_t separator = path.find_last_of("\\/");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  FUZZ_CHECK(stem.has_value() == !name.empty());
  if (!stem) return;
  FUZZ_CHECK(!stem->empty() && stem->find_first_of("\\/") == std::string::npos);
  FUZZ_CHECK(name.starts_with(*stem));
  // Only an extension is cut: the stem is the whole name or stops at a dot.
  if (stem->size() < name.size()) FUZZ_CHECK(name[stem->size()] == '.');
}

void check_naming(const config::NamingInputs& inputs) {
  const std::string service = config::service_name(inputs);
  if (inputs.service_name_variable) FUZZ_CHECK(service == *inputs.service_name_variable);
  if (config::marks_development(service)) FUZZ_CHECK(config::is_development_variant(inputs));
  const std::string pipe = config::pipe_name(inputs.pipe_name_variable);
  if (inputs.pipe_name_variable) {
    FUZZ_CHECK(pipe == *inputs.pipe_name_variable);
    if (config::marks_development(pipe)) FUZZ_CHECK(config::is_development_variant(inputs));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trembit::fuzz::FuzzInput input(data, size);
  check_digest_text(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint8_t flags = input.byte();
  check_quoted_character(flags);

  config::NamingInputs inputs;
  std::optional<std::string>* slots[] = {&inputs.service_name_variable, &inputs.pipe_name_variable,
                                         &inputs.executable_path};
  for (int i = 0; i < 3; ++i) {
    std::string_view field = input.field();
    check_hex_key(field);
    check_key_loading(field);
    if (flags & (1 << i)) *slots[i] = std::string(field);
  }
  if (inputs.executable_path) check_stem(*inputs.executable_path);
  check_naming(inputs);
  return 0;
}
