#pragma once
// Console output of the command-line mode of a GUI-subsystem program.
#include <string_view>

namespace trembit::loopback {

// Makes standard output usable: keeps a redirection or inherited console, else
// attaches to the parent's console or opens a new one; then switches standard
// output and error to UTF-16 text, so redirected output arrives as UTF-16.
void ConnectConsole();

// Writes one line and a line feed to standard output.
void PrintLine(std::wstring_view line);

}  // namespace trembit::loopback
