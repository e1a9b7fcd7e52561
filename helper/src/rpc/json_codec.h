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
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/records.h"
#include "trembit/expected.h"

namespace trembit::helper::rpc {

// The request; fails with the finished INVALID_REQUEST reply (empty id).
Expected<HelperRequest, HelperResponse> DecodeRequest(std::string_view payload);

// The body record; fails with the decoding error text.
Expected<StartParams> DecodeStartParams(std::string_view body);
Expected<PriorityParams> DecodePriorityParams(std::string_view body);

// Bytes a string takes in a reply, quotation marks and escapes included.
std::size_t EncodedStringSize(std::string_view text);

// The newest lines, in their order, that a "helper.logs" reply for `id` can
// carry within `frame_limit` bytes: the oldest are left out first. The id
// alone always fits, since the request that carried it was within the limit
// and a reply writes no string longer than its request did.
std::vector<std::string> NewestLinesWithin(std::string_view id, std::vector<std::string> lines,
                                           std::size_t frame_limit);

// Never fails: when a string cannot be written (not valid UTF-8), the payload
// is the ENCODE_ERROR reply for the same id, assembled by hand.
std::string EncodeReply(const HelperResponse& reply);

}  // namespace trembit::helper::rpc
