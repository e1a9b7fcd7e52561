#include <gtest/gtest.h>

#include "ops/image_verification.h"

namespace trembit::helper::ops {
namespace {

TEST(DigestCheck, MismatchTextAndExactComparison) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  EXPECT_EQ(digest_mismatch_text(a, b),
            "The SHA256 hash of the program requesting execution is: " + a +
                ". The helper program only allows execution of applications with the SHA256 hash: " +
                b + ".");
  EXPECT_TRUE(digests_match(a, a));
  EXPECT_FALSE(digests_match(a, b));
  EXPECT_FALSE(digests_match(std::string(64, 'A'), a));
  EXPECT_FALSE(digests_match("", ""));
}

}  // namespace
}  // namespace trembit::helper::ops
