#pragma once
// An error of the loopback manager: the text it prints or shows, with the
// Windows error code of the call that failed and the step it failed in. Its
// callers choose by the code and the step (the exit code of a failed change),
// never by searching the text.
#include <cstdint>
#include <string>

namespace trembit::loopback {

inline constexpr std::uint32_t kErrorAccessDenied = 5;

// Where an error arose.
enum class FailedStep {
  kBinding,    // FirewallAPI.dll could not be loaded, or lacks a function
  kEnumerate,  // the enumeration of the AppContainers
  kRead,       // the read of the exemption configuration
  kWrite,      // a write of the exemption configuration
  kSid,        // a SID text that does not parse, or a SID that is not valid
};

struct LoopbackError {
  FailedStep step = FailedStep::kBinding;
  std::uint32_t code = 0;  // the failed call's Windows error code; 0 when no call gave one
  std::wstring text;       // the error text the command line prints and the window shows
};

// Whether Windows refused to write the configuration for lack of rights
// (ERROR_ACCESS_DENIED from the write): the failure of a change that ends with
// the access exit code. Every other failure, a read or a load refused with
// the same code included, is a failure like any other.
bool IsWriteAccessDenied(const LoopbackError& error);

}  // namespace trembit::loopback
