#pragma once
// The one fake of CoreOperations, for the dispatcher tests, the rpc fuzz
// target and the rpc bench: it records which operations the handlers asked
// for, with what and on which thread, and answers every call alike.
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rpc/core_operations.h"

namespace trembit::helper::rpc::testing {

class RecordingOperations : public CoreOperations {
 public:
  // What every call answers: `outcome`, or, while `throws` holds a text, a
  // std::runtime_error with that text (an operation that ends abnormally).
  Expected<void> outcome;
  std::optional<std::string> throws;

  // The calls in order ("start_core", "stop_core", "set_priority"), the
  // parameters of the last start and priority change, the last call's thread.
  std::vector<std::string> calls;
  std::optional<StartParams> started;
  std::optional<PriorityParams> priority;
  std::thread::id thread;

  Expected<void> StartCore(const StartParams& params) override {
    Record("start_core");
    started = params;
    return Answer();
  }
  Expected<void> StopCore() override {
    Record("stop_core");
    return Answer();
  }
  Expected<void> SetPriority(const PriorityParams& params) override {
    Record("set_priority");
    priority = params;
    return Answer();
  }

 private:
  void Record(std::string call) {
    calls.push_back(std::move(call));
    thread = std::this_thread::get_id();
  }
  Expected<void> Answer() {
    if (throws) throw std::runtime_error(*throws);
    return outcome;
  }
};

}  // namespace trembit::helper::rpc::testing
