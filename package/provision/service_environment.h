#pragma once
// The helper service's own environment (the Environment value of its service
// key): the key and the core folder, the only variables the install gives it.
//   ServiceEnvironment("00ab...", "C:\\Program Files\\Trembit\\core")
//     -> {"HELPER_AUTH_KEY=00ab...", "HELPER_ALLOWED_CORE_DIR=C:\\Program Files\\Trembit\\core"}
#include <string>
#include <string_view>
#include <vector>

#include "trembit/expected.h"

namespace trembit::provision {

// Fails for a key not in its written form, and for a core folder that is
// empty or holds a NUL (which would end the value's entry) or a ';' (which
// the helper reads as a separator of several folders).
Expected<std::vector<std::string>> ServiceEnvironment(std::string_view key_text, std::string_view core_dir);

}  // namespace trembit::provision
