#pragma once
// The command-line face of the program: prints or changes the exemptions and
// returns the exit code (see logic/command.h).
#include <string>
#include <string_view>
#include <vector>

namespace trembit::loopback {

// `args`: the arguments after the program path (at least one).
int RunCommandLine(const std::vector<std::wstring_view>& args);

void PrintUsage();
int PrintStatus();
int PrintList();
int ChangeExemption(const std::wstring& sid_text, bool add);

}  // namespace trembit::loopback
