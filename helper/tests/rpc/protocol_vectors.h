#pragma once
// The helper protocol's test vectors (docs/helper-protocol-vectors.json),
// the data the helper's, helperctl's and the Python fixture's tests share
// with client writers. Read once per test program.
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace trembit::helper::rpc::testing {

inline const nlohmann::json& ProtocolVectors() {
  static const nlohmann::json vectors = [] {
    std::ifstream in(TREMBIT_PROTOCOL_VECTORS, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + TREMBIT_PROTOCOL_VECTORS);
    nlohmann::json parsed = nlohmann::json::parse(in);
    if (parsed.at("format") != 1) throw std::runtime_error("protocol vectors of an unknown format");
    return parsed;
  }();
  return vectors;
}

}  // namespace trembit::helper::rpc::testing
