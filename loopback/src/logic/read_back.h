#pragma once
// What the configuration read back after an Apply holds, the measure every
// message of an ended Apply is made from.
#include <cstddef>
#include <string>

namespace trembit::loopback {

// What the configuration read back after an Apply holds.
struct ApplyReadBack {
  bool read = false;         // it could be read back
  std::wstring read_error;   // otherwise, the read's error text
  bool as_expected = false;  // it holds exactly the SIDs expected: those configured
                             // before Apply after a failure, those written after a success
  std::size_t exempt = 0;    // how many SIDs it holds
  std::size_t held = 0;      // after a success: how many of the SIDs written it holds
};

}  // namespace trembit::loopback
