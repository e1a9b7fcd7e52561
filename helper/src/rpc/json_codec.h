#pragma once
// The JSON form of the helper protocol's records.
//
// Decoding accepts a record as an object (members in any order, unknown
// members skipped, duplicates and missing required members refused) or as an
// array of its members' values in declaration order. An error text is the
// first problem found followed by " at line L column C", e.g.
//   "missing field `version` at line 1 column 2"
//
// Encoding writes the compact reply {"version":1,"id":..,"ok":..,"data":..,"error":..}.
#include <string>
#include <string_view>
#include <variant>

#include "rpc/records.h"

namespace trembit::helper::rpc {

// The request, or the finished INVALID_REQUEST reply (empty id).
std::variant<HelperRequest, HelperResponse> decode_request(std::string_view payload);

// The body record, or the decoding error text.
std::variant<StartParams, std::string> decode_start_params(std::string_view body);
std::variant<PriorityParams, std::string> decode_priority_params(std::string_view body);

// Never fails: when a string cannot be written (not valid UTF-8), the payload
// is the ENCODE_ERROR reply for the same id, assembled by hand.
std::string encode_reply(const HelperResponse& reply);

}  // namespace trembit::helper::rpc
