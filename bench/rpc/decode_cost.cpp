#include "rpc/decode_cost.h"

#include "base/frame_limit.h"
#include "rpc/json_codec.h"

namespace trembit::bench {
namespace {

constexpr std::size_t kSize = helper::kFrameLimit;

// `unit` repeated between `head` and `tail` to fill about a frame.
std::string Filled(const std::string& head, const std::string& unit, const std::string& tail) {
  std::string text = head;
  while (text.size() + unit.size() + tail.size() <= kSize) text += unit;
  return text + tail;
}

}  // namespace

const std::vector<CostlyInput>& CostlyInputs() {
  static const std::vector<CostlyInput> inputs{
      {"one number token", Filled(R"({"version":1.)", "7", "}")},
      {"a number token in an unknown member", Filled(R"({"x":1.)", "7", "}")},
      {"20-character floats in an unknown member", Filled(R"({"x":[)", "1.234567890123456789,", "0]}")},
      {"line feeds", std::string(kSize, '\n')},
      {"a string of DEL characters", Filled("\"", "\x7f", "\"")},
      {"a skipped string of escapes", Filled(R"({"x":")", R"(\u00e9)", R"("})")},
      {"an id of surrogate pairs", Filled(R"({"version":1,"id":")", R"(\ud83d\ude00)", R"("})")},
      {"unknown members", Filled("{", R"("a":0,)", R"("b":0})")},
      {"unknown members with escaped names", Filled("{", R"("\u0061":0,)", R"("b":0})")},
      {"literals in an unknown member", Filled(R"({"x":[)", "true,", "null]}")},
  };
  return inputs;
}

std::chrono::duration<double, std::milli> DecodeCostPerMiB(const CostlyInput& input, int rounds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::size_t refused = 0;
  for (int i = 0; i < rounds; ++i) refused += helper::rpc::DecodeRequest(input.payload) ? 0 : 1;
  const std::chrono::duration<double, std::milli> taken = Clock::now() - start;
  const double mebibytes = static_cast<double>(input.payload.size()) / (1 << 20);
  // Every input is refused; one that is not was built wrong.
  if (refused != static_cast<std::size_t>(rounds)) return std::chrono::duration<double, std::milli>(-1);
  return taken / (rounds * mebibytes);
}

}  // namespace trembit::bench
