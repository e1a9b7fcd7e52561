#pragma once
// The SHA-256 digest, as 64 lowercase hexadecimal characters, that the core
// image must have. Fixed when the helper is built: the TREMBIT_CORE_DIGEST
// build setting, or, when that is empty, the digest of the test core program
// built alongside (testing/core), so development and test builds start it.
#include <string_view>

namespace trembit::helper::ops {

std::string_view ExpectedCoreDigest();

}  // namespace trembit::helper::ops
