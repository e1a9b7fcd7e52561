// bench_verify <image> [rounds]: verifies the image as the core start does
// (open, shared lock, streamed SHA-256 in 64 KiB chunks) and prints
//   bytes=<size> seconds=<best of rounds> mb_per_s=<MB/s> peak_working_set_kib=<KiB> digest=<hex>
// The digest is found in a first round against a wrong expectation (the
// refusal text carries it), then each timed round verifies it as a match.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ops/image_verification.h"

using namespace trembit::helper::ops;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_verify <image> [rounds]\n");
    return 2;
  }
  std::wstring image(argv[1], argv[1] + std::strlen(argv[1]));
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  auto first = verify_core_image(image, std::string(64, '0'));
  if (first.ok()) return 3;
  const std::string prefix = "The SHA256 hash of the program requesting execution is: ";
  if (first.error().rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "%s\n", first.error().c_str());
    return 1;
  }
  std::string digest = first.error().substr(prefix.size(), 64);

  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto verified = verify_core_image(image, digest);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!verified.ok()) return 4;
    if (seconds < best) best = seconds;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(image.c_str(), GetFileExInfoStandard, &data);
  double bytes = static_cast<double>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  PROCESS_MEMORY_COUNTERS memory{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory);
  std::printf("bytes=%.0f seconds=%.3f mb_per_s=%.1f peak_working_set_kib=%zu digest=%s\n", bytes, best,
              bytes / best / 1e6, memory.PeakWorkingSetSize / 1024, digest.c_str());
  return 0;
}
