// bench_verify <image> [rounds]: verifies the image as the core start does
// (open, shared lock, streamed SHA-256 in 64 KiB chunks) and, in the same
// run, hashes the same bytes from memory with the same platform SHA-256 in
// the same chunk size. Prints
//   bytes=<size> seconds=<best> mb_per_s=<MB/s> memory_mb_per_s=<MB/s>
//   ratio=<check / memory> peak_working_set_kib=<KiB> digest=<hex>
// The digest is found in a first round against a wrong expectation (the
// refusal text carries it), then each timed round verifies it as a match.
// The in-memory rounds run after the peak working set has been read, since
// they hold the whole image; above 512 MiB they are left out (printed as -).
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "ops/win/image_verification.h"

using namespace trembit::helper::ops;

namespace {

template <typename Work>
double BestSeconds(int rounds, Work work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_verify <image> [rounds]\n");
    return 2;
  }
  std::wstring image(argv[1], argv[1] + std::strlen(argv[1]));
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  auto first = VerifyCoreImage(image, std::string(64, '0'));
  if (first) return 3;
  const std::string prefix = "The SHA256 hash of the program requesting execution is: ";
  if (first.error().rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "%s\n", first.error().c_str());
    return 1;
  }
  const std::string digest = first.error().substr(prefix.size(), 64);

  const double check = BestSeconds(rounds, [&] { return VerifyCoreImage(image, digest).has_value(); });
  if (check < 0) return 4;
  PROCESS_MEMORY_COUNTERS memory{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory);

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(image.c_str(), GetFileExInfoStandard, &data);
  const double size =
      static_cast<double>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  std::vector<std::uint8_t> bytes;
  if (size <= 512.0 * 1048576) {
    std::ifstream in(argv[1], std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const double from_memory = bytes.empty() ? 1e300 : BestSeconds(rounds, [&] {
    auto stream = trembit::crypto::Sha256Stream::Start();
    if (!stream) return false;
    for (std::size_t at = 0; at < bytes.size(); at += kImageChunkSize) {
      if (!stream->Update(std::span(bytes).subspan(at, std::min(kImageChunkSize, bytes.size() - at)))) return false;
    }
    const auto finished = stream->Finish();
    return finished && trembit::helper::ToHex(*finished) == digest;
  });
  if (from_memory < 0) return 5;

  std::printf("bytes=%.0f seconds=%.3f mb_per_s=%.1f ", size, check, size / check / 1e6);
  if (bytes.empty()) {
    std::printf("memory_mb_per_s=- ratio=- ");
  } else {
    std::printf("memory_mb_per_s=%.1f ratio=%.2f ", size / from_memory / 1e6, from_memory / check);
  }
  std::printf("peak_working_set_kib=%zu digest=%s\n", memory.PeakWorkingSetSize / 1024, digest.c_str());
  return 0;
}
