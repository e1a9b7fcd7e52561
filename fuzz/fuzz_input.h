#pragma once
// Reads a fuzz input as a sequence of fields. Every target lays its input out
// with these few calls, so a corpus file stays meaningful as long as the
// target's layout comment holds. Reading past the end yields zeros and empty
// fields: every input, however short, is a valid one.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trembit::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, 0 once the input is used up.
  std::uint8_t Byte() {
    if (text_.empty()) return 0;
    auto value = static_cast<std::uint8_t>(text_.front());
    text_.remove_prefix(1);
    return value;
  }

  // Up to `count` next bytes.
  std::string_view Bytes(std::size_t count) {
    std::string_view taken = text_.substr(0, count);
    text_.remove_prefix(taken.size());
    return taken;
  }

  // The bytes up to the next `separator` (which is consumed), or all that is left.
  std::string_view Field(char separator = '\0') {
    std::size_t end = text_.find(separator);
    std::string_view taken = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    return taken;
  }

  std::string_view Rest() { return Bytes(text_.size()); }
  [[nodiscard]] bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace trembit::fuzz
