#pragma once
// Console output of the command-line mode of a GUI-subsystem program.
#include <string>
#include <string_view>
#include <vector>

namespace trembit::loopback {

// Makes standard output usable: keeps a redirection or inherited console, else
// attaches to the parent's console or opens a new one; then switches standard
// output and error to UTF-16 text, so redirected output arrives as UTF-16.
void ConnectConsole();

// Writes one line and a line feed to standard output.
void PrintLine(std::wstring_view line);

// Writes lines that a script parses ("--list") in the encoding their reader
// expects: to a console as Unicode text (WriteConsoleW), to a file or a pipe
// as UTF-8 with CR LF line ends (logic/listing.h), so every name arrives
// whole whatever the console's code page.
void PrintParsedLines(const std::vector<std::wstring>& lines);

}  // namespace trembit::loopback
