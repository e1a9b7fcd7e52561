#pragma once
// The text a request's signature covers, the one definition the helper's
// admission and every client of ours (helperctl) build it from:
//   SignedText(1700000000, 1, "helper.ping", "") -> "1700000000:1:helper.ping:"
// The values are the decoded ones, so the JSON form of the request (member
// order, escapes, the array form) never changes what is signed; the id is not
// part of it. docs/helper-protocol.md, "The signature".
#include <cstdint>
#include <string>
#include <string_view>

namespace trembit::helper::rpc {

// timestamp and version in decimal digits, then method and body exactly as
// given, joined by colons.
std::string SignedText(std::uint64_t timestamp, std::uint32_t version, std::string_view method, std::string_view body);

}  // namespace trembit::helper::rpc
