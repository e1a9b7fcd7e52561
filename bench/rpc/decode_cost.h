#pragma once
// What screening a stranger's frame costs at worst: the costliest inputs of
// a frame's size for the request reader (a number as long as a frame, line
// feeds, strings of escapes, thousands of members and numbers in skipped
// values), each decoded as the connection would, and a signed request with a
// body of a frame's size, decoded and admitted.
#include <chrono>
#include <string>
#include <vector>

namespace trembit::bench {

struct CostlyInput {
  std::string name;
  std::string payload;  // about one frame: 1 MiB
};

// Every input, built once.
const std::vector<CostlyInput>& CostlyInputs();

// Decodes the input `rounds` times; returns the time taken per MiB of input.
std::chrono::duration<double, std::milli> DecodeCostPerMiB(const CostlyInput& input, int rounds);

}  // namespace trembit::bench
