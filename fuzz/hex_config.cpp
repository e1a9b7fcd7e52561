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

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string LowercaseHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void CheckQuotedCharacter(std::uint8_t code) {
  const std::string quoted = QuotedCharacter(code);
  FUZZ_CHECK(CheckUtf8(quoted));
  FUZZ_CHECK(quoted.size() >= 3 && quoted.front() == '\'' && quoted.back() == '\'');
  for (char c : std::string_view(quoted).substr(1, quoted.size() - 2)) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  const bool plain = code >= 0x20 && code < 0x7F && code != '\'' && code != '\\';
  if (plain) FUZZ_CHECK(quoted == std::string{'\'', static_cast<char>(code), '\''});
}

void CheckHexKey(std::string_view text) {
  const auto decoded = DecodeHex(text);
  const auto first_bad = std::find_if_not(text.begin(), text.end(), IsHexDigit);
  if (decoded) {
    FUZZ_CHECK(text.size() % 2 == 0 && first_bad == text.end());
    FUZZ_CHECK(LowercaseHex(*decoded) == Lowercase(text));
    return;
  }
  const auto& error = decoded.error();
  if (text.size() % 2 != 0) {
    FUZZ_CHECK(error == "Odd number of digits");
    return;
  }
  FUZZ_CHECK(first_bad != text.end());
  const auto position = static_cast<std::size_t>(first_bad - text.begin());
  FUZZ_CHECK(error == "Invalid character " + QuotedCharacter(static_cast<std::uint8_t>(*first_bad)) + " at position " +
                          std::to_string(position));
}

void CheckKeyLoading(std::string_view text) {
  AuthKeySlot slot;
  ActivityLog log;
  const Bytes before{1, 2, 3};
  slot.Store(before);
  config::LoadAuthKey(std::string(text), slot, log);
  FUZZ_CHECK(log.Copy().size() == 1);
  const auto decoded = DecodeHex(text);
  const auto stored = slot.Copy();
  if (const Bytes* bytes = decoded ? &*decoded : nullptr) {
    // A key too short to be usable may be refused, but never replaced by other bytes.
    FUZZ_CHECK(!stored || *stored == *bytes || *stored == before);
    if (bytes->size() >= 16) FUZZ_CHECK(stored == *bytes);
  } else {
    FUZZ_CHECK(stored == before);
  }
}

void CheckDigestText(std::string_view raw) {
  if (raw.size() < 32) return;
  trembit::crypto::Digest digest{};
  std::memcpy(digest.data(), raw.data(), digest.size());
  const std::string text = ToHex(digest);
  FUZZ_CHECK(text == LowercaseHex(Bytes(digest.begin(), digest.end())));
  const auto decoded = DecodeHex(text);
  FUZZ_CHECK(decoded && *decoded == Bytes(digest.begin(), digest.end()));
}

void CheckStem(std::string_view path) {
  const auto stem = config::ExecutableStem(path);
  const std::size_t separator = path.find_last_of("\\/");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  FUZZ_CHECK(stem.has_value() == !name.empty());
  if (!stem) return;
  FUZZ_CHECK(!stem->empty() && stem->find_first_of("\\/") == std::string::npos);
  FUZZ_CHECK(name.starts_with(*stem));
  // Only an extension is cut: the stem is the whole name or stops at a dot.
  if (stem->size() < name.size()) FUZZ_CHECK(name[stem->size()] == '.');
}

void CheckNaming(const config::NamingInputs& inputs) {
  const std::string service = config::ServiceName(inputs);
  if (inputs.service_name_variable) FUZZ_CHECK(service == *inputs.service_name_variable);
  if (config::MarksDevelopment(service)) FUZZ_CHECK(config::IsDevelopmentVariant(inputs));
  const std::string pipe = config::PipeName(inputs.pipe_name_variable);
  if (inputs.pipe_name_variable) {
    FUZZ_CHECK(pipe == *inputs.pipe_name_variable);
    if (config::MarksDevelopment(pipe)) FUZZ_CHECK(config::IsDevelopmentVariant(inputs));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trembit::fuzz::FuzzInput input(data, size);
  CheckDigestText(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint8_t flags = input.Byte();
  CheckQuotedCharacter(flags);

  config::NamingInputs inputs;
  std::optional<std::string>* slots[] = {&inputs.service_name_variable, &inputs.pipe_name_variable,
                                         &inputs.executable_path};
  for (int i = 0; i < 3; ++i) {
    std::string_view field = input.Field();
    CheckHexKey(field);
    CheckKeyLoading(field);
    if (flags & (1 << i)) *slots[i] = std::string(field);
  }
  if (inputs.executable_path) CheckStem(*inputs.executable_path);
  CheckNaming(inputs);
  return 0;
}
