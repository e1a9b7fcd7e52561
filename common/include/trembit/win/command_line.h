#pragma once
// The process's arguments as UTF-8, without the program path (element 0),
// for the console programs; callers link shell32 (CommandLineToArgvW).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "trembit/utf.h"
#include "trembit/win/owners.h"

namespace trembit::win {

inline std::vector<std::string> CommandLineArguments() {
  int count = 0;
  UniqueLocal<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(ToUtf8Lossy(argv.get()[i]));
  return args;
}

}  // namespace trembit::win
