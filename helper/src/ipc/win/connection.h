#pragma once
// One connection task: reads one request frame, has it screened (decoded
// and admitted) and, once admitted, served, writes one reply frame and
// closes the pipe instance once the client has taken the reply. The instance
// is released only when the task ends, so a reply write is never cut short by
// the close.
//
// A client gets a bounded share of the helper, phase by phase:
//   - its request frame must arrive within `request_deadline` of the connect
//     (waiting for room in the byte budget included);
//   - the complete request must be screened within `screening_deadline` of
//     its arrival: frames beyond a connection's free bytes are screened one
//     at a time, in the order they were complete, on the screening strand;
//     smaller ones at once. Screening costs time linear in the frame;
//   - an admitted request must be answered within `handling_deadline`; it is
//     served on the connection's own executor, beside any screening;
//   - the reply must find room in the byte budget and be taken by the client
//     within `reply_deadline` of its being ready; a reply still unread then
//     is discarded (DisconnectNamedPipe) before the close.
// The payload's storage grows only with what has arrived (FrameReader),
// request and reply storage come out of one byte budget, and at most
// `connection_cap` connections live at once (connection_watch.h; whom a
// newcomer or a lack of room cuts: connection_marks.h).
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/windows/stream_handle.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/byte_budget.h"
#include "ipc/win/pipe_outbound.h"
#include "rpc/admission.h"
#include "rpc/exchange.h"
#include "trembit/expected.h"

namespace trembit::helper::ipc {

inline constexpr std::chrono::milliseconds kRequestDeadline{10000};
inline constexpr std::chrono::milliseconds kScreeningDeadline{10000};
inline constexpr std::chrono::milliseconds kHandlingDeadline{60000};
inline constexpr std::chrono::milliseconds kReplyDeadline{10000};
inline constexpr std::size_t kConnectionCap = 1024;

struct ConnectionHooks {
  // Decodes and admits one request payload (already checked to be UTF-8):
  // the admitted request, or the encoded reply that refuses it, which is at
  // most rpc::RefusalBytesBound of the payload.
  std::function<Expected<rpc::HelperRequest, std::string>(std::string_view payload, std::uint64_t arrived_filetime)>
      screen;
  // Answers an admitted request.
  std::function<asio::awaitable<rpc::ReplyPlan>(rpc::HelperRequest request)> serve;
  // The system clock as FILETIME ticks, read when a request's frame is
  // complete: its timestamp's window is measured from then.
  std::function<std::uint64_t()> filetime_now = rpc::SystemFiletimeNow;
  // Where requests beyond a connection's free bytes are screened, one at a
  // time (the listener makes it); without it, on the connection's own
  // executor.
  std::optional<asio::strand<asio::io_context::executor_type>> screening;
  // Raised after a reply that asks for the service to stop has been written completely.
  std::function<void()> raise_stop;
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  std::chrono::milliseconds screening_deadline = kScreeningDeadline;
  std::chrono::milliseconds handling_deadline = kHandlingDeadline;
  std::chrono::milliseconds reply_deadline = kReplyDeadline;
  std::size_t connection_cap = kConnectionCap;
  ByteBudget* budget = &GetByteBudget();
  // Whether the client has taken a written reply (FilePipeLocalInformation).
  OutboundQuery outbound = QueryOutbound;
};

// The hooks are shared: a connection may outlive the listener that accepted
// it. `connected_at` starts the request deadline. The task needs no strand:
// only the task itself uses its pipe, and its deadlines and cuts are kept by
// the process's connection watch (connection_watch.h), which cancels the
// pipe's operations with the system's call, not through the runtime.
asio::awaitable<void> ServeConnection(asio::windows::stream_handle pipe, std::shared_ptr<const ConnectionHooks> hooks,
                                      std::chrono::steady_clock::time_point connected_at);

}  // namespace trembit::helper::ipc
