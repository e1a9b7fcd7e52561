#pragma once
// The core start behind "core.start": path policy, image verification, stop
// of the previous core, launch, record in the core slot, standard-error relay
// and (development variant) the core monitor. Returns the outcome text: empty
// on success, otherwise the failure message, which is also logged.
//
// Starts are serialised from the stop of the previous core to the recording
// of the new one, so every core that runs has a record (docs/helper-core.md).
#include <optional>
#include <string>

namespace trembit::helper::ops {

std::string start_core(const std::string& path, const std::string& arg,
                       const std::optional<std::string>& home_dir);

}  // namespace trembit::helper::ops
