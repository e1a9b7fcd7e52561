#pragma once
// Strict UTF-8 validation of a request payload, failing with the texts the
// helper logs for a payload that is not UTF-8. Overlong forms, surrogates
// (ED A0..BF) and code points above U+10FFFF are invalid.
//   "abc"            -> success
//   C3 28            -> "invalid utf-8 sequence of 1 bytes from index 0"
//   61 E2 82         -> "incomplete utf-8 byte sequence from index 1"
//   61 F0 9F 98 41   -> "invalid utf-8 sequence of 3 bytes from index 1"
#include <string_view>

#include "trembit/expected.h"

namespace trembit::helper {

Expected<void> CheckUtf8(std::string_view bytes);

}  // namespace trembit::helper
