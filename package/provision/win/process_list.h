#pragma once
// The processes of the machine with the full paths of their programs, for
// refuse-while-running. A process this account cannot open (another user's
// when not elevated, a protected one) is left out.
#include <vector>

#include "running_programs.h"
#include "trembit/expected.h"

namespace trembit::provision {

Expected<std::vector<RunningProcess>> ListProcesses();

}  // namespace trembit::provision
