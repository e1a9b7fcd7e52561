#pragma once
// Which of the Trembit programs are running, from a list of processes and
// the programs' paths, and the text that refuses a change while they do.
// Paths are compared as Windows compares them: letters A-Z in either case,
// "/" as "\", and the "\\?\" prefix ignored.
//   FindRunning({{7, "C:\\Program Files\\Trembit\\Trembit.exe"}, {9, "C:\\x\\Trembit.exe"}},
//               {"c:\\program files\\trembit\\trembit.exe"})      -> {{7, ...}}
#include <cstdint>
#include <string>
#include <vector>

namespace trembit::provision {

struct RunningProcess {
  std::uint32_t id = 0;
  std::string image;  // the full path of its program

  bool operator==(const RunningProcess&) const = default;
};

std::vector<RunningProcess> FindRunning(const std::vector<RunningProcess>& processes,
                                        const std::vector<std::string>& programs);

// "Close Trembit.exe (process 7) and TrembitLoopbackManager.exe (process 9),
// then run the installation again: Trembit cannot be changed or removed while
// they run."
std::string RefusalText(const std::vector<RunningProcess>& running);

}  // namespace trembit::provision
