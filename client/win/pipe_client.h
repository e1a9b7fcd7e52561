#pragma once
// One exchange with the helper over its named pipe: open (retrying while the
// pipe is busy) for identification only (the server cannot act as the
// client), check the server (server_check.h), write the given bytes, read one
// reply frame, all within a time limit once the server has been checked.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "trembit/expected.h"
#include "trembit/win/owners.h"
#include "win/server_check.h"

namespace trembit::helperctl {

// Why an exchange ended without a reply: the text helperctl prints.
struct TransportError {
  explicit TransportError(std::string text) : message(std::move(text)) {}
  std::string message;
};

inline constexpr std::chrono::seconds kDefaultReplyTimeout{30};

// "no reply within 3 s"
std::string NoReplyText(std::chrono::seconds limit);

// The client's end of the pipe `pipe_name`, opened overlapped with
// kPipeClientAccess (pipe_access.h) for identification only; waits up to
// `busy_wait` while every instance is busy or none exists yet.
Expected<win::UniqueFile, TransportError> OpenHelperPipe(const std::wstring& pipe_name,
                                                         std::chrono::milliseconds busy_wait);

// Returns the reply payload (empty when `read_reply` is false: the connection
// is closed right after writing). The bytes are written exactly as given, so
// a caller may send a malformed frame on purpose. Writing the request and
// reading the whole reply must end within `reply_timeout`, else the exchange
// fails with NoReplyText(reply_timeout): a server that accepts and never
// answers cannot hold the client.
Expected<std::string, TransportError> Exchange(const std::wstring& pipe_name, std::string_view bytes,
                                               std::chrono::milliseconds busy_wait, PipeServerCheck& server,
                                               bool read_reply = true,
                                               std::chrono::seconds reply_timeout = kDefaultReplyTimeout);

}  // namespace trembit::helperctl
