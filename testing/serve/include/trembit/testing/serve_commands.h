#pragma once
// Serve mode of the Windows test drivers. Starting a Windows program under
// Wine costs a tenth of a second of processor time or more, and a window test
// class sends its driver a hundred commands; so a driver started with the one
// argument "serve" stays up and takes its commands from standard input:
//   - each line is one command line, its arguments separated by tabs, in UTF-8;
//   - the driver runs it as if it had been given on its command line, writes
//     what it prints, then the line "served <exit code>", and flushes;
//   - the driver ends with 0 when its input ends.
// The test side of this is winetest.ServedProgram.
#include <cstdio>
#include <string>
#include <vector>

#include "trembit/utf.h"

namespace trembit::testing {

// One line of standard input without its line break; false at the end of input.
inline bool ReadCommandLine(std::string& line) {
  line.clear();
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line += static_cast<char>(c);
  }
  return !line.empty();
}

inline std::vector<std::wstring> SplitArguments(const std::string& line) {
  std::vector<std::wstring> args;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    args.push_back(ToUtf16Lossy(std::string_view(line).substr(start, tab - start)));
    if (tab == std::string::npos) return args;
    start = tab + 1;
  }
}

// Runs `run(args)` (which returns an exit code and throws nothing) for every
// line of standard input.
template <typename Run>
int ServeCommands(Run run) {
  for (std::string line; ReadCommandLine(line);) {
    const int code = run(SplitArguments(line));
    std::fflush(stdout);
    std::printf("served %d\n", code);
    std::fflush(stdout);
  }
  return 0;
}

inline bool AskedToServe(const std::vector<std::wstring>& args) {
  return args.size() == 1 && args[0] == L"serve";
}

}  // namespace trembit::testing
