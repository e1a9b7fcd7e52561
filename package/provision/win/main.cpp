// TrembitProvision.exe: the steps of the Trembit package that its tables
// cannot hold, run by Windows Installer as custom actions (docs/deployment.md).
// A program of the Windows subsystem, so an install shows no console window.
// Exit status: 0 done, 1 failed (the reason on standard error and in the
// error log), 2 a usage error.
#include <windows.h>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "command_line.h"
#include "provisioning.h"
#include "running_programs.h"
#include "trembit/utf.h"
#include "trembit/win/command_line.h"
#include "win/error_log.h"
#include "win/process_list.h"
#include "win/windows_system.h"

namespace {

using namespace trembit::provision;
using trembit::Expected;
using trembit::Unexpected;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
// The installer's UILevel for an install without any window (/qn).
constexpr int kSilentUiLevel = 2;

void WriteStandardError(std::string_view text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    ::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

Expected<void> RefuseWhileRunning(const RefuseWhileRunningCommand& command) {
  auto processes = ListProcesses();
  if (!processes) return Unexpected(processes.error());
  const auto running = FindRunning(*processes, command.programs);
  if (running.empty()) return {};
  const std::string text = RefusalText(running);
  if (command.ui_level > kSilentUiLevel) {
    ::MessageBoxW(nullptr, trembit::ToUtf16Lossy(text).c_str(), L"Trembit",
                  MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
  }
  return Unexpected(text);
}

Expected<void> Run(const Command& command) {
  WindowsSystem system;
  return std::visit(
      [&](const auto& request) -> Expected<void> {
        using Request = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<Request, ProvisionCommand>) {
          return Provision(system, request);
        } else if constexpr (std::is_same_v<Request, UnprovisionCommand>) {
          return Unprovision(system, request);
        } else if constexpr (std::is_same_v<Request, StopServiceCommand>) {
          return system.StopService(request.service);
        } else if constexpr (std::is_same_v<Request, RefuseWhileRunningCommand>) {
          return RefuseWhileRunning(request);
        } else {
          return MarkShortcutRunAsAdministrator(request.shortcut);
        }
      },
      command);
}

int Main() {
  const std::vector<std::string> args = trembit::win::CommandLineArguments();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    WriteStandardError(kUsage);
    return kDone;
  }
  const std::string name = args.empty() ? std::string() : args[0];
  const auto command = ParseCommandLine(args);
  if (!command) {
    WriteStandardError("TrembitProvision: " + command.error() + "\n" + kUsage);
    AppendErrorLog(name, command.error());
    return kUsageError;
  }
  const auto outcome = Run(*command);
  if (!outcome) {
    WriteStandardError("TrembitProvision " + name + ": " + outcome.error() + "\n");
    AppendErrorLog(name, outcome.error());
    return kFailed;
  }
  return kDone;
}

}  // namespace

// What no expected failure raises (out of memory) still ends the program
// with its text and the failure's status.
int main() {
  try {
    return Main();
  } catch (const std::exception& error) {
    WriteStandardError("TrembitProvision: ");
    WriteStandardError(error.what());
    WriteStandardError("\n");
  } catch (...) {
    WriteStandardError("TrembitProvision: an unknown exception\n");
  }
  return kFailed;
}
