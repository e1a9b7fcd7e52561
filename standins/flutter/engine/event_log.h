#pragma once
// The stand-in engine's event log: one line per call it receives, appended
// and flushed at once so a test can read it while the shell runs.
#include <cstdint>
#include <string>
#include <string_view>

namespace trembit::standin {

void AppendEvent(std::string_view line);
std::string Hex(const uint8_t* bytes, size_t size);
inline std::string Hex(std::string_view text) {
  return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace trembit::standin
