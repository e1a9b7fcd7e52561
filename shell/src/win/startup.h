#pragma once
// Start-up pieces of the shell's entry point.
#include <string>
#include <vector>

namespace trembit::shell {

// Gives a process without a console one of its own and points the standard
// streams (and the engine's output) at it.
void OpenDebugConsole();

// Every argument after the program path, converted to UTF-8; an argument
// that is not valid UTF-16 becomes an empty string in its place.
std::vector<std::string> CommandLineArgumentsUtf8();

}  // namespace trembit::shell
