#pragma once
// What a connection does with the one payload it received (already checked
// to be UTF-8), in two steps: screening (decode it and admit it), which is
// all a client without the key ever gets, and serving an admitted request
// (have the dispatcher answer it, encode the reply). The connection runs the
// two where it sees fit: screening costs time linear in the payload,
// serving is the key holder's.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "rpc/dispatcher.h"
#include "trembit/expected.h"

namespace trembit::helper::rpc {

struct ReplyPlan {
  std::string payload;        // the encoded reply, to be framed and written
  bool stop_service = false;  // raise the service stop signal once the reply is fully written
};

// The admitted request, or the encoded reply that refuses it: INVALID_REQUEST
// for an undecodable payload, the admission's refusal otherwise. The
// refusal's payload is at most kMostRefusalBytes longer than the request's
// (RefusalBytesBound). `arrived_filetime` is when the frame was complete
// (Admit).
Expected<HelperRequest, std::string> ScreenPayload(std::string_view payload, std::uint64_t arrived_filetime,
                                                   Dispatcher& dispatcher);

// The reply to an admitted request. The stop is planned only for a
// "helper.stop_service" request whose reply is ok.
asio::awaitable<ReplyPlan> ServeAdmitted(HelperRequest request, Dispatcher& dispatcher);

// Screening and, when admitted, serving. `payload` must stay alive until the
// returned awaitable completes.
asio::awaitable<ReplyPlan> AnswerPayload(std::string_view payload, std::uint64_t arrived_filetime,
                                         Dispatcher& dispatcher);

// What a refusal's payload can take at most beside the request's own bytes:
// its fixed parts and a decoding error text (an id it echoes is written in
// no more bytes than the request wrote it in).
inline constexpr std::size_t kMostRefusalBytes = 1024;

// The most a refusal of a `payload`-byte request can take:
//   0 -> 1024   300 -> 1324   1000000 -> 1001024
constexpr std::size_t RefusalBytesBound(std::size_t payload) {
  return payload + kMostRefusalBytes;
}

}  // namespace trembit::helper::rpc
