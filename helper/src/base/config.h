#pragma once
// The helper's configuration as the rest of the program reads it: everything
// comes from HELPER_* environment variables and the executable's own name.
// A variable counts as set only when it exists and its value is valid Unicode.
#include <optional>
#include <string>
#include <string_view>

namespace trembit::helper::config {

// The process environment variable as UTF-8, or nothing when absent or not
// valid Unicode.
std::optional<std::string> EnvironmentVariable(std::string_view name);

// HELPER_SERVICE_NAME, else an executable stem containing "Dev", else
// "TrembitHelperService".
std::string ServiceName();

// "Dev" in HELPER_SERVICE_NAME, HELPER_PIPE_NAME or the executable's stem.
bool IsDevelopmentVariant();

// HELPER_PIPE_NAME, else \\.\pipe\Trembit.Helper.
std::string PipeName();

// Decodes HELPER_AUTH_KEY into the authentication key slot, logs the outcome
// and removes the variable from the process environment.
void LoadAuthKey();

}  // namespace trembit::helper::config
