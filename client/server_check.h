#pragma once
// Who may answer on the helper's pipe. Before a request leaves the client,
// the pipe's server process must run the helper service's own program: on
// Windows any local user could otherwise create an instance of the name while
// none exists and read the signed requests or forge replies.
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

namespace trembit::helperctl {

struct ExpectedServer {
  // The program's path as given by the caller; when set, the service manager
  // is not asked.
  std::optional<std::string> image;
  // The service whose configured program the server must run.
  std::string service_name = "TrembitHelperService";
  // False when `service_name` is only the default: a prefix or machine
  // without a service of that name then accepts the service whose process
  // serves the pipe, still checked against that service's own program.
  bool service_name_chosen = false;
};

// Checks the servers of connected pipes against one expectation. The
// expected program is looked up once, at the first check, and shared by every
// connection of the process (the service manager is asked once, not per
// request). Safe to use from several threads.
class PipeServerCheck {
 public:
  explicit PipeServerCheck(ExpectedServer expected) : expected_(std::move(expected)) {}

  // Nothing when the server of the connected `pipe` runs the expected
  // program, else the reason in words.
  std::optional<std::string> Check(HANDLE pipe);

 private:
  ExpectedServer expected_;
  std::mutex mutex_;
  std::optional<std::wstring> program_;  // once looked up
};

}  // namespace trembit::helperctl
