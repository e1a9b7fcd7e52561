/*
 * Decides the helper's names and auth key purely from the inputs it is given; the caller gathers
 * the environment values and the executable path. The service name and the development check share
 * the executable's stem. load_auth_key decodes hexadecimal text, stores a key that is long enough
 * and logs one line per call, whatever the outcome.
 */
#include "service/hub/config_rules.h"

#include "service/hub/activity_log_text.h"
#include "service/hub/config.h"
#include "trembit/win/utf.h"

namespace trembit::helper::config {

// Only the last extension goes: `bin/app.v2.exe` gives `app.v2`. A name whose only dot comes
// first, such as `.profile`, stays whole, and a path ending in a separator gives nullopt.
std::optional<std::string> executable_stem(std::string_view path) {
  auto separator = path.find_last_of("\\/");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (name.empty()) return std::nullopt;
  // Without this case rfind would find the dot at index 1 and cut the name to a single dot.
  if (name == "..") return std::string(name);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool marks_development(std::string_view text) { return text.find("Dev") != std::string_view::npos; }

namespace {

std::optional<std::string> stem_of(const NamingInputs& inputs) {
  if (!inputs.executable_path) return std::nullopt;
  return executable_stem(*inputs.executable_path);
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A set variable wins even when it is empty. The stem counts only if it contains "Dev":
// `HelperDev.exe` gives `HelperDev`, while `helper.exe` falls through to the default.
std::string service_name(const NamingInputs& inputs) {
  if (inputs.service_name_variable) return *inputs.service_name_variable;
  if (auto stem = stem_of(inputs); stem && marks_development(*stem)) return *stem;
  return std::string(kDefaultServiceName);
}

// One match among the three sources is enough, so a service name without "Dev" does not rule out a
// development pipe name or executable.
bool is_development_variant(const NamingInputs& inputs) {
  if (inputs.service_name_variable && marks_development(*inputs.service_name_variable)) return true;
  if (inputs.pipe_name_variable && marks_development(*inputs.pipe_name_variable)) return true;
  auto stem = stem_of(inputs);
  return stem && marks_development(*stem);
}

std::string pipe_name(const std::optional<std::string>& pipe_name_variable) {
  return pipe_name_variable ? *pipe_name_variable : std::string(kDefaultPipeName);
}

std::string quoted_character(std::uint8_t code) {
  std::string out = "'";
  if (code == '\'' || code == '\\') {
    out += '\\';
    out += static_cast<char>(code);
  } else if (auto escape = control_escape(code)) {
    out += *escape;
  } else if (code == 0xAD) {
    out += "\\u{ad}";  // the invisible soft hyphen, shown as its code point
  } else {
    win::append_utf8(out, code);
  }
  out += '\'';
  return out;
}

// Returns the bytes, or the error text as the string alternative. Empty text decodes to an empty
// vector, so checking the length is left to the caller.
std::variant<std::vector<std::uint8_t>, std::string> decode_hex_key(std::string_view text) {
  if (text.size() % 2 != 0) return std::string("Odd number of digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(static_cast<unsigned char>(text[i]));
    int low = hex_value(static_cast<unsigned char>(text[i + 1]));
    // text.size() stands for "no bad digit", as no index reaches it. The high digit is tested
    // first, so the earlier fault is reported: `1g` gives position 1.
    std::size_t bad = high < 0 ? i : low < 0 ? i + 1 : text.size();
    if (bad != text.size()) {
      return "Invalid character " + quoted_character(static_cast<std::uint8_t>(text[bad])) +
             " at position " + std::to_string(bad);
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

void load_auth_key(const std::optional<std::string>& variable, AuthKeySlot& slot, ActivityLog& log) {
  if (!variable) {
    log.append("HELPER_AUTH_KEY not set, helper requests will fail auth");
    return;
  }
  auto decoded = decode_hex_key(*variable);
  if (auto* key = std::get_if<std::vector<std::uint8_t>>(&decoded)) {
    if (key->size() < kMinAuthKeyBytes) {
      log.append("HELPER_AUTH_KEY is too short: " + std::to_string(key->size()) + " bytes, at least " +
                 std::to_string(kMinAuthKeyBytes) + " are needed; helper requests will fail auth");
      return;
    }
    // Reached only with a decoded key of sufficient length; the other paths leave the slot
    // untouched.
    slot.store(std::move(*key));
    log.append("Auth key initialized");
  } else {
    log.append("HELPER_AUTH_KEY is invalid hex: " + std::get<std::string>(decoded));
  }
}

}  // namespace trembit::helper::config
