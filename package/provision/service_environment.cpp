/*
 * Checks the key and the core folder, then returns them as "NAME=value" strings, one for each
 * variable.
 */
#include "service_environment.h"

#include "key_text.h"

namespace trembit::provision {

Expected<std::vector<std::string>> ServiceEnvironment(std::string_view key_text, std::string_view core_dir) {
  // KeyInFile serves as the check of the form. The error leaves the key out, while the folder's
  // error below quotes the folder.
  if (!KeyInFile(key_text)) return Unexpected(std::string("the key is not 64 lowercase hexadecimal digits"));
  if (core_dir.empty()) return Unexpected(std::string("the core folder is empty"));
  if (core_dir.find('\0') != std::string_view::npos || core_dir.find(';') != std::string_view::npos) {
    return Unexpected("the core folder may hold no NUL and no ';': " + std::string(core_dir));
  }
  return std::vector<std::string>{"HELPER_AUTH_KEY=" + std::string(key_text),
                                  "HELPER_ALLOWED_CORE_DIR=" + std::string(core_dir)};
}

}  // namespace trembit::provision
