// The Windows side of the configuration: the process environment and the
// executable's path, handed to the rules in config_rules.cpp.
#include <windows.h>

#include <optional>
#include <string>

#include "service/hub/config.h"
#include "service/hub/config_rules.h"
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
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // An empty value also returns 0; only "not found" means absent.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: length is the size needed, with the terminator
  }
}

std::optional<std::string> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return win::to_utf8(path);  // lossy: unpaired surrogates become U+FFFD
    }
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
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
