// The frame reader's rules over the bytes a client sends: the 4-byte length
// prefix, the size limit and the payload's UTF-8 check, applied frame after
// frame as a connection reads them.
//
// Input: the byte stream, as many frames as it holds; a frame whose payload
// is cut short by the end of the input is checked as far as it goes.
//
// Invariants: the prefix decodes little-endian and encodes back to the same
// bytes; the limit refuses exactly the lengths above 1 MiB, with the length
// in the text; the UTF-8 check agrees with an independent validator (the
// JSON library's serializer, which refuses invalid UTF-8) and points inside
// the payload.
#include <nlohmann/json.hpp>

#include <charconv>
#include <string>

#include "base/utf8_check.h"
#include "check.h"
#include "fuzz_input.h"
#include "ipc/frame.h"

namespace {

using namespace trembit::helper;
using namespace trembit::helper::ipc;

bool SerializerAccepts(std::string_view bytes) {
  try {
    (void)nlohmann::json(std::string(bytes)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// The number after the last "index " in a UTF-8 error text.
std::size_t ReportedIndex(const std::string& error) {
  std::size_t at = error.rfind("index ");
  FUZZ_CHECK(at != std::string::npos);
  std::size_t index = 0;
  const char* first = error.data() + at + 6;
  const char* last = error.data() + error.size();
  auto [end, problem] = std::from_chars(first, last, index);
  FUZZ_CHECK(problem == std::errc() && end == last);
  return index;
}

void CheckPrefix(const LengthPrefix& prefix) {
  const std::uint32_t length = DecodeLength(prefix);
  FUZZ_CHECK(length == (prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24));
  FUZZ_CHECK(EncodeLength(length) == prefix);

  const auto within_limit = CheckFrameLength(length);
  FUZZ_CHECK(within_limit.has_value() == (length <= kFrameLimit));
  if (!within_limit) FUZZ_CHECK(within_limit.error() == "frame too large: " + std::to_string(length));
}

void CheckPayload(std::string_view payload) {
  const auto checked = CheckUtf8(payload);
  FUZZ_CHECK(checked.has_value() == SerializerAccepts(payload));
  if (checked) return;
  const std::size_t index = ReportedIndex(checked.error());
  FUZZ_CHECK(index < payload.size());
  // Everything before the faulty sequence is valid on its own.
  FUZZ_CHECK(CheckUtf8(payload.substr(0, index)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trembit::fuzz::FuzzInput input(data, size);
  // The limit is also checked on a reply's 64-bit size.
  FUZZ_CHECK(CheckFrameLength(kFrameLimit) && !CheckFrameLength(kFrameLimit + 1));
  while (!input.empty()) {
    std::string_view header = input.Bytes(4);
    if (header.size() < 4) break;
    LengthPrefix prefix{};
    for (std::size_t i = 0; i < 4; ++i) prefix[i] = static_cast<std::uint8_t>(header[i]);
    CheckPrefix(prefix);
    const std::uint32_t length = DecodeLength(prefix);
    if (!CheckFrameLength(length)) break;  // the connection ends here
    CheckPayload(input.Bytes(length));
  }
  return 0;
}
