// Times engine::DigestFile, the hashing the install phase runs on every staged
// file.
//
//   verify_bench FILE
//
// Prints key=value lines: bytes, seconds, mib_per_s, sha256 (hex), max_rss_kib.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "engine/verification.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: verify_bench FILE\n");
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::optional<engine::FileDigest> digest = engine::DigestFile(argv[1]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!digest) {
    std::fprintf(stderr, "verify_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  char hex[65] = {};
  for (size_t i = 0; i < digest->sha256.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest->sha256[i]);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("bytes=%llu\nseconds=%.6f\nmib_per_s=%.1f\nsha256=%s\nmax_rss_kib=%ld\n",
              static_cast<unsigned long long>(digest->size), seconds,
              static_cast<double>(digest->size) / seconds / (1 << 20), hex, usage.ru_maxrss);
  return 0;
}
