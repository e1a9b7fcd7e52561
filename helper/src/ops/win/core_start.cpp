// The core start (CoreSupervisor::StartCore) and the process creation it
// ends in.
#include <windows.h>

#include <vector>

#include "base/activity_log.h"
#include "base/config.h"
#include "ops/expected_core_digest.h"
#include "ops/launch_rules.h"
#include "ops/path_syntax.h"
#include "ops/win/core_path_probe.h"
#include "ops/win/core_supervisor.h"
#include "ops/win/image_verification.h"
#include "ops/win/launch_attributes.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::helper::ops {
namespace {

// The failure of a start, logged as it is returned.
Unexpected<std::string> Fail(std::string text) {
  LogActivity(text);
  return Unexpected(std::move(text));
}

// The canonical path without \\?\ when the system reads the short form as
// the same file, else the canonical path itself.
std::wstring ApplicationName(const std::wstring& canonical) {
  auto shorter = WithoutVerbatimPrefix(canonical);
  if (!shorter) return canonical;
  // Without the prefix a path must stay shorter than MAX_PATH.
  auto full = win::FullPathName(shorter->c_str());
  if (!full.Ok() || full.text.size() >= MAX_PATH || full.text != *shorter) return canonical;
  return *shorter;
}

std::vector<std::wstring> CurrentEnvironment() {
  std::vector<std::wstring> entries;
  win::UniqueEnvironmentStrings block(::GetEnvironmentStringsW());
  if (!block) return entries;
  for (const wchar_t* entry = block.get(); *entry; entry += entries.back().size() + 1) {
    entries.emplace_back(entry);
  }
  return entries;
}

int CompareNamesOrdinal(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}

// One of the helper's own standard handles as an inheritable copy, or null.
win::UniqueHandle InheritableStdHandle(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return win::UniqueHandle(copy);
}

std::string RefusalText(LaunchRefusal refusal) {
  switch (refusal) {
    case LaunchRefusal::kNulByte:
      return "nul byte found in provided data";
    case LaunchRefusal::kCommandLineTooLong:
      return OsError(ERROR_FILENAME_EXCED_RANGE);
  }
  return {};
}

// The core's standard streams: the helper's own input and output as
// inheritable copies, and a new pipe for standard error whose read end stays
// with the helper.
struct StdStreams {
  win::UniqueHandle stdin_copy;
  win::UniqueHandle stdout_copy;
  win::UniqueHandle stderr_read;
  win::UniqueHandle stderr_write;
};

Expected<StdStreams> PrepareStdStreams() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  StdStreams streams;
  if (!::CreatePipe(streams.stderr_read.put(), streams.stderr_write.put(), &inheritable, 0) ||
      !::SetHandleInformation(streams.stderr_read.get(), HANDLE_FLAG_INHERIT, 0)) {
    return UnexpectedLastError();
  }
  streams.stdin_copy = InheritableStdHandle(STD_INPUT_HANDLE);
  streams.stdout_copy = InheritableStdHandle(STD_OUTPUT_HANDLE);
  return streams;
}

struct Launched {
  win::UniqueHandle process;
  win::UniqueHandle main_thread;
  win::UniqueHandle stderr_read;
};

// A job for one core: closing its last handle ends every process in it.
Expected<win::UniqueHandle> CreateCoreJob() {
  win::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return UnexpectedLastError("Failed to create the core's job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return UnexpectedLastError("Failed to set up the core's job object");
  }
  return job;
}

// Ends a core that was created but must not run, and fails with `text`.
Unexpected<std::string> EndUnstartedCore(HANDLE process, std::string text) {
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, kCoreStopWaitMs);
  return Unexpected(std::move(text));
}

// Exactly the core's standard streams, each once.
std::vector<HANDLE> InheritedHandles(const StdStreams& streams) {
  std::vector<HANDLE> handles;
  for (HANDLE handle : {streams.stdin_copy.get(), streams.stdout_copy.get(), streams.stderr_write.get()}) {
    if (handle != nullptr) handles.push_back(handle);
  }
  return handles;
}

// The created core, still suspended, must run the file the start checked
// and hashed, and nothing else (an image-file redirection, a path the system
// read otherwise than the helper).
Expected<void> ConfirmCoreImage(HANDLE process, HANDLE checked_file, const std::wstring& canonical,
                                ProcessImageQuery process_image) {
  auto checked = IdentityOf(checked_file);
  if (!checked) return Unexpected("Failed to identify the checked core file: " + checked.error());
  auto running = process_image(process);
  if (!running) return Unexpected("Failed to identify the core process's image: " + running.error());
  if (running->identity == *checked) return {};
  return Unexpected("The core process runs " + ToUtf8Lossy(running->path) + ", not the checked core file " +
                    ToUtf8Lossy(canonical));
}

Expected<Launched> CreateCoreProcess(const std::wstring& canonical, LaunchPlan& plan, StdStreams streams, HANDLE job,
                                     HANDLE checked_file, const StartHooks& hooks) {
  auto attributes = LaunchAttributes::Make(job, InheritedHandles(streams));
  if (!attributes) return Unexpected(attributes.error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.stdin_copy.get();
  startup.StartupInfo.hStdOutput = streams.stdout_copy.get();
  startup.StartupInfo.hStdError = streams.stderr_write.get();
  startup.lpAttributeList = attributes->List();
  PROCESS_INFORMATION info{};
  std::wstring application = ApplicationName(canonical);
  // Suspended until its image is confirmed (and, where the system cannot
  // create it in its job, until it is in its job), so not a single
  // instruction of the core runs before.
  BOOL created =
      ::CreateProcessW(application.c_str(), plan.command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                       plan.environment ? plan.environment->data() : nullptr, nullptr, &startup.StartupInfo, &info);
  DWORD error = created ? ERROR_SUCCESS : ::GetLastError();
  // The core has its copies now; the relay sees the end of the data only once
  // the helper's write end is closed too.
  streams.stdin_copy.reset();
  streams.stdout_copy.reset();
  streams.stderr_write.reset();
  if (!created) return UnexpectedOsError(error);
  Launched launched{win::UniqueHandle(info.hProcess), win::UniqueHandle(info.hThread), std::move(streams.stderr_read)};
  BOOL in_job = FALSE;
  if (!attributes->JobTaken() || !::IsProcessInJob(launched.process.get(), job, &in_job) || !in_job) {
    if (!::AssignProcessToJobObject(job, launched.process.get())) {
      return EndUnstartedCore(launched.process.get(), OsError(::GetLastError()));
    }
  }
  if (auto confirmed = ConfirmCoreImage(launched.process.get(), checked_file, canonical, hooks.process_image);
      !confirmed) {
    return EndUnstartedCore(launched.process.get(), confirmed.error() + "; the core process was ended");
  }
  // A core left suspended would be recorded as running while it never runs.
  if (hooks.resume(launched.main_thread.get()) == static_cast<DWORD>(-1)) {
    return EndUnstartedCore(launched.process.get(), OsError(::GetLastError()));
  }
  return launched;
}

static_assert(sizeof(STARTUPINFOEXW) == 112);

}  // namespace

Expected<void> CoreSupervisor::StartCore(const std::string& path, const std::string& arg,
                                         const std::optional<std::string>& home_dir, const StartHooks& hooks) {
  if (stopping_.load()) return Fail(kServiceStoppingText);
  // Everything that can refuse the start is checked before the running core
  // is stopped: the path, who can change the core and its folders, the launch
  // inputs, the image, the job, the pipes. The path policy opens the core
  // file; that handle's security is checked, it is hashed, and the created
  // process is confirmed to run it.
  auto checked = CheckCorePath(path);
  if (!checked) return Fail(checked.error());
  const std::wstring canonical = std::move(checked.value().canonical);
  if (auto protected_core = CheckCoreFolder(canonical, checked.value().file.get(), hooks.security); !protected_core) {
    return Fail(protected_core.error());
  }
  auto planned = PlanLaunch(canonical, arg, home_dir, CurrentEnvironment, CompareNamesOrdinal);
  if (!planned) return Fail(RefusalText(planned.error()));
  auto image = VerifyCoreImage(std::move(checked.value().file), ExpectedCoreDigest());
  if (!image) return Fail(image.error());
  auto job = CreateCoreJob();
  if (!job) return Fail(job.error());

  std::lock_guard serialised(start_mutex_);
  if (stopping_.load()) return Fail(kServiceStoppingText);
  // The inheritable pipe ends exist only inside the serialised part: a core
  // launched by another start would otherwise inherit them and keep this
  // core's relay (a thread and a pipe) alive for as long as it runs.
  auto streams = PrepareStdStreams();
  if (!streams) return Fail(streams.error());
  StopCore();
  auto access = slot_.Lock();
  auto launched = CreateCoreProcess(canonical, planned.value(), std::move(streams.value()), job.value().get(),
                                    image.value().FileHandle(), hooks);
  image.value().Release();
  if (!launched) return Fail(launched.error());

  auto& record = access.Record();
  if (record) {
    // Cannot happen while starts are serialised; should it ever, the core
    // found here is ended rather than left running without a record.
    ::TerminateProcess(record->process.get(), 1);
    record.reset();
  }
  record =
      CoreRecord{std::move(launched.value().process), std::move(launched.value().main_thread), std::move(job.value())};
  StartStderrRelay(std::move(launched.value().stderr_read));
  if (config::IsDevelopmentVariant()) monitor_.Ensure();
  return {};
}

}  // namespace trembit::helper::ops
