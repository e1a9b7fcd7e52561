/*
 * Derives the service name, pipe name and development flag from values passed in, and fills the
 * key slot from a hex string. The naming functions read no environment themselves, and an
 * executable path counts only through its stem. LoadAuthKey stores a key only once it has decoded
 * and is long enough, and logs one line on every path.
 */
#include "base/config_rules.h"

#include "base/hex.h"

namespace trembit::helper::config {

// Only the last dot is cut at: "C:\bin\Trembit.Dev.exe" gives "Trembit.Dev", ".profile" stays
// whole, and a path ending in a separator gives nothing.
std::optional<std::string> ExecutableStem(std::string_view path) {
  auto separator = path.find_last_of("\\/");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (name.empty()) return std::nullopt;
  if (name == "..") return std::string(name);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool MarksDevelopment(std::string_view text) {
  return text.find("Dev") != std::string_view::npos;
}

namespace {

constexpr std::string_view kDefaultServiceName = "TrembitHelperService";
constexpr std::string_view kDefaultPipeName = R"(\\.\pipe\Trembit.Helper)";

// A shorter key is guessable or was set by mistake (an empty value, one
// byte): it counts as no usable key.
constexpr std::size_t kMinAuthKeyBytes = 16;

std::optional<std::string> StemOf(const NamingInputs& inputs) {
  if (!inputs.executable_path) return std::nullopt;
  return ExecutableStem(*inputs.executable_path);
}

}  // namespace

// A variable that is present wins even when its value is empty.
std::string ServiceName(const NamingInputs& inputs) {
  if (inputs.service_name_variable) return *inputs.service_name_variable;
  if (auto stem = StemOf(inputs); stem && MarksDevelopment(*stem)) return *stem;
  return std::string(kDefaultServiceName);
}

// One match is enough: a service name variable without "Dev" does not stop the stem from deciding,
// unlike in ServiceName.
bool IsDevelopmentVariant(const NamingInputs& inputs) {
  if (inputs.service_name_variable && MarksDevelopment(*inputs.service_name_variable)) return true;
  if (inputs.pipe_name_variable && MarksDevelopment(*inputs.pipe_name_variable)) return true;
  auto stem = StemOf(inputs);
  return stem && MarksDevelopment(*stem);
}

std::string PipeName(const std::optional<std::string>& pipe_name_variable) {
  return pipe_name_variable ? *pipe_name_variable : std::string(kDefaultPipeName);
}

void LoadAuthKey(const std::optional<std::string>& variable, AuthKeySlot& slot, ActivityLog& log) {
  if (!variable) {
    log.Append("HELPER_AUTH_KEY not set, helper requests will fail auth");
    return;
  }
  auto key = DecodeHex(*variable);
  if (!key) {
    log.Append("HELPER_AUTH_KEY is invalid hex: " + key.error());
    return;
  }
  // Counts decoded bytes, so 32 hex digits are the minimum. Like the returns above, this one
  // leaves the slot as it was.
  if (key->size() < kMinAuthKeyBytes) {
    log.Append("HELPER_AUTH_KEY is too short: " + std::to_string(key->size()) + " bytes, at least " +
               std::to_string(kMinAuthKeyBytes) + " are needed; helper requests will fail auth");
    return;
  }
  slot.Store(std::move(*key));
  log.Append("Auth key initialized");
}

}  // namespace trembit::helper::config
