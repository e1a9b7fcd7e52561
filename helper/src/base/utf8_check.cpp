#include "base/utf8_check.h"

#include <string>

#include "trembit/utf.h"

namespace trembit::helper {

Expected<void> CheckUtf8(std::string_view bytes) {
  const std::optional<Utf8Fault> fault = FindUtf8Fault(bytes);
  if (!fault) return {};
  const std::string index = std::to_string(fault->start);
  if (fault->at == bytes.size()) return Unexpected("incomplete utf-8 byte sequence from index " + index);
  // The length counts the bytes accepted before the faulty one, plus one.
  const std::size_t length = fault->at == fault->start ? 1 : fault->at - fault->start;
  return Unexpected("invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + index);
}

}  // namespace trembit::helper
