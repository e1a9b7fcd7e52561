#include "rpc/signed_text.h"

namespace trembit::helper::rpc {

std::string SignedText(std::uint64_t timestamp, std::uint32_t version, std::string_view method, std::string_view body) {
  std::string text = std::to_string(timestamp);
  text += ':';
  text += std::to_string(version);
  text += ':';
  text += method;
  text += ':';
  text += body;
  return text;
}

}  // namespace trembit::helper::rpc
