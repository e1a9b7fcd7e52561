#pragma once
// One request through the helper's protocol core on the calling thread:
// decode, admit (key slot copy, clock, HMAC), dispatch "helper.ping", encode.
#include <asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "base/activity_log.h"
#include "base/auth_key_slot.h"
#include "rpc/dispatcher.h"
#include "rpc/recording_operations.h"

namespace trembit::bench {

class RequestRound {
 public:
  RequestRound();

  // Answers the current payload `count` times inside one coroutine on this
  // thread (as a connection task does once); returns the last encoded reply.
  std::string Run(long count);

  // Signs a fresh payload with the current time (the window is 5 s).
  void RefreshPayload();

  // True when the reply is the ping's success reply.
  bool ReplyIsSuccess(const std::string& reply) const;

  // Screening (decoding and admitting, HMAC included) of a signed ping whose
  // body fills about a frame, `rounds` times: milliseconds per MiB, or a
  // negative value when the request was not admitted.
  double SignedFrameScreeningMsPerMiB(int rounds);

 private:
  helper::AuthKeySlot key_slot_;
  helper::ActivityLog log_;
  helper::rpc::testing::RecordingOperations operations_;
  asio::io_context io_;
  helper::rpc::Dispatcher dispatcher_;
  std::string payload_;
};

}  // namespace trembit::bench
