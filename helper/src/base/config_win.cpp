// The Windows side of the configuration: the process environment and the
// executable's path, handed to the rules in config_rules.cpp.
#include <windows.h>

#include <optional>
#include <string>

#include "base/config.h"
#include "base/config_rules.h"
#include "trembit/win/system_text.h"
#include "trembit/win/utf.h"

namespace trembit::helper::config {
namespace {

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::optional<std::wstring> raw_variable(const std::wstring& name) {
  auto value = win::environment_variable(name.c_str());
  if (value.error == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // Any other failure reads as set but empty, as an empty value does.
  if (!value.ok()) return std::wstring();
  return std::move(value.text);
}

std::optional<std::string> executable_path() {
  auto path = win::module_file_name();
  if (!path.ok()) return std::nullopt;
  return win::to_utf8(path.text);  // lossy: unpaired surrogates become U+FFFD
}

NamingInputs naming_inputs() {
  return {environment_variable("HELPER_SERVICE_NAME"), environment_variable("HELPER_PIPE_NAME"),
          executable_path()};
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  auto value = raw_variable(win::to_utf16(name));
  if (!value || !is_valid_utf16(*value)) return std::nullopt;
  return win::to_utf8(*value);
}

std::string service_name() { return config::service_name(naming_inputs()); }

bool is_development_variant() { return config::is_development_variant(naming_inputs()); }

std::string pipe_name() { return config::pipe_name(environment_variable("HELPER_PIPE_NAME")); }

void load_auth_key() {
  bool present = raw_variable(L"HELPER_AUTH_KEY").has_value();
  config::load_auth_key(environment_variable("HELPER_AUTH_KEY"), auth_key_slot(), activity_log());
  // Processes started later (the core) must not inherit the key, not even a
  // value that was unusable because it is not valid Unicode. Failure is not
  // expected; there is nothing better to do than keep running.
  if (present) SetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr);
}

}  // namespace trembit::helper::config
