#pragma once
// One exchange with the helper over its named pipe: open (retrying while the
// pipe is busy) for identification only (the server cannot act as the
// client), check that the server is the helper service's program, write the
// given bytes, read one reply frame.
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "server_check.h"

namespace trembit::helperctl {

struct TransportError {
  std::string message;
};

// Returns the reply payload (empty when `read_reply` is false: the connection
// is closed right after writing). The bytes are written exactly as given, so
// a caller may send a malformed frame on purpose.
std::variant<std::string, TransportError> Exchange(const std::wstring& pipe_name, std::string_view bytes,
                                                   std::chrono::milliseconds busy_wait, PipeServerCheck& server,
                                                   bool read_reply = true);

}  // namespace trembit::helperctl
