#pragma once
// The program a service's binary path names, as the service manager reads it:
// a quoted program path is taken up to its closing quote; an unquoted one up
// to the end of its ".exe" (arguments may follow after a blank), or whole.
//   "\"C:\\Program Files\\T\\helper.exe\" -x"  -> C:\Program Files\T\helper.exe
//   "C:\\T\\helper.exe"                         -> C:\T\helper.exe
//   "C:\\T\\helper.EXE --flag"                  -> C:\T\helper.EXE
//   "C:\\T\\helper"                             -> C:\T\helper
#include <string>
#include <string_view>

namespace trembit::helperctl {

std::string ProgramOfBinaryPath(std::string_view binary_path);

}  // namespace trembit::helperctl
