// Entry point of the desktop shell Trembit: identity, crash filter, COM
// apartment, engine project, main window and message loop.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include "logic/arguments.h"
#include "win/crash_dump.h"
#include "win/flutter_window.h"
#include "win/startup.h"

namespace {

constexpr wchar_t kAppUserModelId[] = L"io.trembit.app";
constexpr wchar_t kWindowTitle[] = L"Trembit";
constexpr trembit::shell::Point kOrigin{10, 10};
constexpr trembit::shell::Size kSize{1280, 720};

int RunShell() {
  trembit::flutter::DartProject project = trembit::flutter::DartProject::FromBase(L"data");
  project.options[trembit::flutter::kShellSetEngineOption] = trembit::flutter::kShellSetEngineOptionValue;

  std::vector<std::string> arguments = trembit::shell::CommandLineArgumentsUtf8();
  const bool single_instance = trembit::shell::SingleInstanceCheckWanted(arguments);
  project.entrypoint_arguments = std::move(arguments);

  trembit::shell::FlutterWindow window(project);
  if (!window.CreateNativeWindow(kWindowTitle, kOrigin, kSize, single_instance)) {
    return window.handed_over() ? 0 : 1;
  }
  window.SetExitOnDestroy(true);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

// Leaves the COM apartment after the window (and with it the engine) is gone.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT result_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ::SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
  ::SetUnhandledExceptionFilter(trembit::shell::CrashDumpFilter);
  // The folders are read once, for the writer and for the pruning.
  const trembit::shell::CrashDumpFolders dump_folders = trembit::shell::CrashDumpFoldersOfThisUser();
  trembit::shell::InstallCrashHandlers(dump_folders);
  trembit::shell::PruneCrashDumps(dump_folders);
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
    trembit::shell::OpenDebugConsole();
  }
  ComApartment apartment;
  return RunShell();
}
