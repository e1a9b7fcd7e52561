// The Windows side of the configuration: the process environment and the
// executable's path, handed to the rules in config_rules.cpp.
#include <windows.h>

#include <optional>
#include <string>

#include "base/config.h"
#include "base/config_rules.h"
#include "trembit/utf.h"
#include "trembit/win/system_text.h"

namespace trembit::helper::config {
namespace {

std::optional<std::wstring> RawVariable(const std::wstring& name) {
  auto value = win::EnvironmentVariable(name.c_str());
  if (value.error == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // Any other failure reads as set but empty, as an empty value does.
  if (!value.Ok()) return std::wstring();
  return std::move(value.text);
}

std::optional<std::string> ExecutablePath() {
  auto path = win::ModuleFileName();
  if (!path.Ok()) return std::nullopt;
  return ToUtf8Lossy(path.text);
}

NamingInputs CurrentNamingInputs() {
  return {EnvironmentVariable("HELPER_SERVICE_NAME"), EnvironmentVariable("HELPER_PIPE_NAME"), ExecutablePath()};
}

}  // namespace

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  auto value = RawVariable(ToUtf16Lossy(name));
  if (!value) return std::nullopt;
  return ToUtf8Strict(*value);
}

std::string ServiceName() {
  return config::ServiceName(CurrentNamingInputs());
}

bool IsDevelopmentVariant() {
  return config::IsDevelopmentVariant(CurrentNamingInputs());
}

std::string PipeName() {
  return config::PipeName(EnvironmentVariable("HELPER_PIPE_NAME"));
}

void LoadAuthKey() {
  bool present = RawVariable(L"HELPER_AUTH_KEY").has_value();
  config::LoadAuthKey(EnvironmentVariable("HELPER_AUTH_KEY"), GetAuthKeySlot(), GetActivityLog());
  // Processes started later (the core) must not inherit the key, not even a
  // value that was unusable because it is not valid Unicode. Failure is not
  // expected; there is nothing better to do than keep running.
  if (present) SetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr);
}

}  // namespace trembit::helper::config
