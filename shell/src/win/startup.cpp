#include "win/startup.h"

#include <windows.h>
#include <shellapi.h>
#include <trembit/flutter/engine_api.h>
#include <trembit/utf.h>
#include <trembit/win/owners.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace trembit::shell {

void OpenDebugConsole() {
  if (!AllocConsole()) return;
  FILE* stream = nullptr;
  if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}

std::vector<std::string> CommandLineArgumentsUtf8() {
  int count = 0;
  win::UniqueLocal<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(ToUtf8Strict(argv.get()[i]).value_or(std::string()));
  return arguments;
}

}  // namespace trembit::shell
