// The method-call bytes the shell sends to the UI.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logic/method_codec.h"

namespace trembit::shell {
namespace {

TEST(MethodCodec, PasteCallBytes) {
  EXPECT_EQ(EncodeMethodCallWithoutArguments("paste"),
            (std::vector<uint8_t>{0x07, 0x05, 'p', 'a', 's', 't', 'e', 0x00}));
}

TEST(MethodCodec, LongNamesUseWiderSizeForms) {
  struct Case {
    size_t length;
    std::vector<uint8_t> size_bytes;
  };
  const std::vector<Case> cases = {
      {253, {253}},
      {254, {254, 254, 0}},
      {0x1234, {254, 0x34, 0x12}},
      {0x10000, {255, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = EncodeMethodCallWithoutArguments(std::string(c.length, 'm'));
    ASSERT_EQ(bytes.size(), 1 + c.size_bytes.size() + c.length + 1) << c.length;
    EXPECT_EQ(bytes.front(), 0x07);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 1 + c.size_bytes.size()), c.size_bytes)
        << c.length;
    EXPECT_EQ(bytes.back(), 0x00);
  }
}

}  // namespace
}  // namespace trembit::shell
