// The dump writer's thread in process: a real minidump that names the
// crash, where it writes (the fallback folder, a name of its own) and when
// it writes nothing, one dump for crashes at once, the bounded wait and a
// crash of the writer itself.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "logic/crash_description.h"
#include "trembit/testing/wait.h"
#include "trembit/win/owners.h"
#include "win/crash_dump.h"
#include "win/crash_dump_fixture.h"
#include "win/crash_dump_writer.h"

namespace trembit::shell {
namespace {

namespace wait = testing::wait;

constexpr std::uint32_t kExceptionStream = 6;  // MINIDUMP_EXCEPTION_STREAM

DWORD Milliseconds(std::chrono::milliseconds duration) {
  return static_cast<DWORD>(duration.count());
}

// A report as a crashing thread makes one: the record of the kind's code and
// the caller's context live as long as the report.
struct MadeReport {
  explicit MadeReport(CrashKind kind, std::exception_ptr cpp_exception = nullptr) {
    ::RtlCaptureContext(&context);
    record.ExceptionCode = CrashKindCode(kind);
    report = {kind, ::GetCurrentThreadId(), &pointers, std::move(cpp_exception), 1767225600123};
  }
  MadeReport(const MadeReport&) = delete;  // the pointers point into it
  MadeReport& operator=(const MadeReport&) = delete;
  CONTEXT context{};
  EXCEPTION_RECORD record{};
  EXCEPTION_POINTERS pointers{&record, &context};
  CrashReport report;
};

TEST_F(CrashDump, WriterMakesItsFolderAtStartAndDumpsTheCrashingThreadNamingTheCrash) {
  const fs::path local = root_ / L"not" / L"there";
  // With or without a final backslash the directory is the same.
  for (const std::wstring suffix : {L"", L"\\"}) {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", (local.wstring() + suffix).c_str());
    EXPECT_EQ(CrashDumpDirectory(), local.wstring() + L"\\Trembit\\crash_dumps");
  }
  const fs::path folder = local / L"Trembit" / L"crash_dumps";
  // The report outlives the writer, which reads it. The test reads the whole
  // dump, so it waits for it longer than a crashing shell would: Wine's
  // writer takes tens of seconds for one in a full run.
  std::optional<MadeReport> made;
  std::unique_ptr<CrashDumpWriter> writer =
      CrashDumpWriter::Start({CrashDumpDirectory(), L""}, WriteMinidumpFile, Milliseconds(wait::kReady));
  ASSERT_TRUE(writer);
  EXPECT_TRUE(fs::is_directory(folder)) << "made at start, not by the crash";

  // A C++ exception "escapes" on a thread of its own; writing a dump takes
  // seconds under Wine, so this is one of the program's two real dumps.
  bool first = false;
  std::thread([&] {
    made.emplace(CrashKind::kCppException, std::make_exception_ptr(std::runtime_error("send failed")));
    first = writer->Report(made->report);
  }).join();
  EXPECT_TRUE(first);
  writer.reset();

  const std::vector<fs::path> files = FilesUnder(root_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], folder / L"trembit_1767225600123.dmp");
  EXPECT_EQ(DumpStream(files[0], kCrashStreamType),
            "kind\tcpp_exception\ntype\tstd::runtime_error\nwhat\tsend failed\n");
  const std::optional<std::string> exception = DumpStream(files[0], kExceptionStream);
  ASSERT_TRUE(exception);
  EXPECT_EQ(U32(*exception, 0), made->report.thread_id) << "the crashing thread's, not the writer's";
  EXPECT_EQ(U32(*exception, 8), CrashKindCode(CrashKind::kCppException));
}

TEST_F(CrashDump, NoWriterWithoutAUsableFolder) {
  const std::vector<std::optional<std::wstring>> values = {
      std::nullopt,
      (root_ / std::wstring(260, L'x')).wstring(),
  };
  for (const auto& value : values) {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", value ? value->c_str() : nullptr);
    EXPECT_EQ(CrashDumpDirectory(), L"");
    EXPECT_EQ(CrashDumpWriter::Start({CrashDumpDirectory(), L""}), nullptr);
  }
  EXPECT_TRUE(FilesUnder(root_).empty());
}

// A dump file writer that writes nothing: it records its calls and, while
// the test holds it, waits as a slow dump would (at most kEffect).
struct FakeDumps {
  std::atomic<int> calls{0};
  std::atomic<DWORD> thread_id{0};
  std::atomic<bool> finished{false};
  std::atomic<void*> address{nullptr};  // the exception address the dump would carry
  win::UniqueHandle hold{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::function<void()> while_writing;
};
FakeDumps* g_fake = nullptr;

void WriteNothing(HANDLE, const CrashReport& report, std::string_view) {
  ++g_fake->calls;
  g_fake->thread_id = report.thread_id;
  g_fake->address = report.exception->ExceptionRecord->ExceptionAddress;
  if (g_fake->while_writing) g_fake->while_writing();
  ::WaitForSingleObject(g_fake->hold.get(), Milliseconds(wait::kEffect));
  g_fake->finished = true;
}

class CrashDumpWriterThread : public ::testing::Test {
 protected:
  // The writer makes each (empty) dump file itself, with a name no file in
  // the folder has: every test starts with an empty folder.
  void SetUp() override {
    g_fake = &fake_;
    fs::remove_all(FakeFolder());
  }
  void TearDown() override {
    ::SetEvent(fake_.hold.get());
    writer_.reset();
    g_fake = nullptr;
    fs::remove_all(FakeFolder());
  }
  void StartWriter(DWORD wait_ms, const CrashDumpFolders& folders = {FakeFolder().wstring(), L""},
                   const CrashPathCode* crash_path = nullptr) {
    writer_ = CrashDumpWriter::Start(folders, WriteNothing, wait_ms, crash_path);
    ASSERT_TRUE(writer_);
  }
  static fs::path FakeFolder() { return fs::temp_directory_path() / L"trembit-crash-fake"; }

  // Reports a crash at `unix_milliseconds` and waits for its (empty) dump file.
  void Crash(int64_t unix_milliseconds) {
    ::SetEvent(fake_.hold.get());
    MadeReport made(CrashKind::kException);
    made.report.unix_milliseconds = unix_milliseconds;
    EXPECT_TRUE(writer_->Report(made.report));
    writer_.reset();
  }

  FakeDumps fake_;
  std::unique_ptr<CrashDumpWriter> writer_;
};

TEST_F(CrashDumpWriterThread, OfTwoThreadsCrashingAtOnceOnlyTheFirstIsWritten) {
  StartWriter(Milliseconds(wait::kReady));
  win::UniqueHandle start(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> finished_reports{0};
  std::atomic<int> firsts{0};
  std::atomic<DWORD> first_thread{0};
  const auto crash = [&] {
    ::WaitForSingleObject(start.get(), INFINITE);
    MadeReport made(CrashKind::kException);
    if (writer_->Report(made.report)) {
      ++firsts;
      first_thread = made.report.thread_id;
    }
    ++finished_reports;
  };
  std::thread a(crash), b(crash);
  ::SetEvent(start.get());
  // The later crash returns at once, while the first one's dump is still being written.
  EXPECT_TRUE(testing::Eventually([&] { return finished_reports.load() == 1; }, wait::kEffect));
  EXPECT_FALSE(fake_.finished);
  ::SetEvent(fake_.hold.get());
  a.join();
  b.join();
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(fake_.calls, 1);
  EXPECT_EQ(fake_.thread_id, first_thread);
}

TEST_F(CrashDumpWriterThread, ACrashingThreadWaitsForTheDumpOnlySoLong) {
  StartWriter(100);
  MadeReport made(CrashKind::kException);
  EXPECT_TRUE(writer_->Report(made.report));
  EXPECT_FALSE(fake_.finished) << "the dump is still being written; the process would end now";
}

TEST_F(CrashDumpWriterThread, ACrashOfTheWriterItselfLetsTheFirstCrashGoOn) {
  StartWriter(Milliseconds(wait::kReady));
  std::optional<bool> writer_crash_first;
  fake_.while_writing = [&] {
    MadeReport made(CrashKind::kException);
    writer_crash_first = writer_->Report(made.report);
  };
  MadeReport made(CrashKind::kException);
  EXPECT_TRUE(writer_->Report(made.report));
  EXPECT_FALSE(fake_.finished) << "the first crash waited for a writer that had crashed";
  ::SetEvent(fake_.hold.get());
  ASSERT_TRUE(testing::Eventually([&] { return fake_.finished.load(); }, wait::kEffect));
  EXPECT_EQ(writer_crash_first, false);
}

// A crash that comes through a runtime's handler (abort, a pure virtual
// call, ...): a report made as the crash path makes one, with the context
// taken inside the way in.
struct KindReport {
  CONTEXT context{};
  EXCEPTION_RECORD record{};
  EXCEPTION_POINTERS pointers{&record, &context};
  CrashReport report;
};

[[gnu::noinline]] void WayIn(CrashDumpWriter& writer, KindReport& made) {
  ::RtlCaptureContext(&made.context);
  made.record.ExceptionCode = CrashKindCode(CrashKind::kPureCall);
  made.record.ExceptionAddress = reinterpret_cast<void*>(made.context.Rip);
  made.report = {CrashKind::kPureCall, ::GetCurrentThreadId(), &made.pointers, nullptr, 1};
  writer.Report(made.report);
}

volatile int g_after_way_in = 0;
[[gnu::noinline]] void CallerOfTheWayIn(CrashDumpWriter& writer, KindReport& made) {
  WayIn(writer, made);
  g_after_way_in = 1;  // no tail call: this frame stays on the stack
}

// The code range of the function that holds `code`, from its unwind data.
std::pair<DWORD64, DWORD64> FunctionAround(const void* code) {
  DWORD64 base = 0;
  const RUNTIME_FUNCTION* function = ::RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(code), &base, nullptr);
  if (!function) return {0, 0};
  return {base + function->BeginAddress, base + function->EndAddress};
}

// The dump of such a crash shows the frame that called the way in, so that
// crashes of different places do not share the crash path's one address;
// the context is unwound with the module's own unwind data.
TEST_F(CrashDumpWriterThread, AKindWithoutAnExceptionOfItsOwnCarriesTheCallersFrame) {
  CrashPathCode crash_path;
  crash_path.AddFunctionAt(reinterpret_cast<const void*>(WayIn));
  StartWriter(Milliseconds(wait::kReady), {FakeFolder().wstring(), L""}, &crash_path);
  ::SetEvent(fake_.hold.get());
  KindReport made;
  CallerOfTheWayIn(*writer_, made);
  writer_.reset();
  const auto [begin, end] = FunctionAround(reinterpret_cast<const void*>(CallerOfTheWayIn));
  const auto address = reinterpret_cast<DWORD64>(fake_.address.load());
  EXPECT_TRUE(address >= begin && address < end) << std::hex << address << " not in " << begin << "-" << end;
  EXPECT_EQ(made.context.Rip, address);
}

// A dump file is made with CREATE_NEW: a file of the same name (another
// process's dump of the same millisecond) stays as it is, and this dump's
// name carries the process id.
TEST_F(CrashDumpWriterThread, TwoCrashesOfOneMillisecondNeverShareAFile) {
  StartWriter(Milliseconds(wait::kReady));
  const fs::path taken = FakeFolder() / L"trembit_1767225600123.dmp";
  { std::ofstream(taken) << "another process's dump"; }
  Crash(1767225600123);
  const fs::path own = FakeFolder() / (L"trembit_1767225600123_" + std::to_wstring(::GetCurrentProcessId()) + L".dmp");
  EXPECT_TRUE(fs::exists(own));
  EXPECT_EQ(fs::file_size(taken), std::string("another process's dump").size());
  EXPECT_EQ(fake_.calls, 1);
}

// A dump directory that cannot take a file (here a file stands where the
// folder should be) sends the dump to the fallback folder, made at start.
TEST_F(CrashDumpWriterThread, ADumpDirectoryThatCannotBeWrittenSendsTheDumpToTheFallback) {
  const fs::path root = FakeFolder();
  fs::create_directories(root / L"local" / L"Trembit");
  { std::ofstream(root / L"local" / L"Trembit" / L"crash_dumps") << "not a folder"; }
  const fs::path fallback = root / L"temp" / L"Trembit" / L"crash_dumps";
  StartWriter(Milliseconds(wait::kReady),
              {(root / L"local" / L"Trembit" / L"crash_dumps").wstring(), fallback.wstring()});
  EXPECT_TRUE(fs::is_directory(fallback)) << "made at start, not by the crash";
  Crash(42);
  EXPECT_TRUE(fs::exists(fallback / L"trembit_42.dmp"));
  EXPECT_EQ(fs::directory_iterator(fallback)->path().filename(), L"trembit_42.dmp") << "no probe file left behind";
}

}  // namespace
}  // namespace trembit::shell
