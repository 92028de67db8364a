// Downloads URLs the way the updater does: one HttpClient with a kept
// connection, each body written by Get() into a FileStream in a staging
// folder, a wait hook standing in for the anti-freeze that serves the window,
// and the 500 ms progress poll reading the staged file's size and position.
//
//   download_bench --user U --password P --dir FOLDER [--list FILE]
//                  [--no-hook] [--poll-ms 500] [URL...]
//
// Prints key=value lines: bytes, seconds, mib_per_s, files, hooks, polls,
// gap_max_ms, gap_max_index (0: the gap before the first hook), gap_p99_ms,
// gap_p50_ms, max_rss_kib.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/gap_recorder.h"
#include "engine/http_client.h"
#include "engine/progress_scale.h"
#include "platform/files.h"

namespace {

struct Options {
  std::string user;
  std::string password;
  std::string folder;
  std::vector<std::string> urls;
  bool hook = true;
  std::chrono::milliseconds poll_interval{500};
};

std::string NeedValue(int& index, int argc, char** argv) {
  if (index + 1 >= argc) throw std::invalid_argument(std::string(argv[index]) + " needs a value");
  return argv[++index];
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    const std::string name = argv[index];
    if (name == "--user") {
      options.user = NeedValue(index, argc, argv);
    } else if (name == "--password") {
      options.password = NeedValue(index, argc, argv);
    } else if (name == "--dir") {
      options.folder = NeedValue(index, argc, argv);
    } else if (name == "--list") {
      std::ifstream list(NeedValue(index, argc, argv));
      for (std::string line; std::getline(list, line);)
        if (!line.empty()) options.urls.push_back(line);
    } else if (name == "--no-hook") {
      options.hook = false;
    } else if (name == "--poll-ms") {
      options.poll_interval = std::chrono::milliseconds(std::stoi(NeedValue(index, argc, argv)));
    } else if (!name.empty() && name[0] == '-') {
      throw std::invalid_argument("unknown option " + name);
    } else {
      options.urls.push_back(name);
    }
  }
  if (options.folder.empty() || options.urls.empty()) throw std::invalid_argument("--dir and a URL are needed");
  return options;
}

std::string StagedName(const std::string& url) { return url.substr(url.find_last_of('/') + 1); }

long MaxResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Run(const Options& options) {
  engine::HttpClient client(options.user, options.password);
  bench::GapRecorder gaps;
  std::unique_ptr<platform::FileStream> staged;
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_poll{};
  int64_t polls = 0;
  volatile int32_t shown = 0;  // keeps the poll's reads from being optimised away
  if (options.hook) {
    client.SetWaitHook([&] {
      gaps.Mark();
      const Clock::time_point now = Clock::now();
      if (staged && now >= next_poll) {
        auto [maximum, position] = engine::ProgressFor(staged->Size(), staged->Position());
        shown = maximum ^ position;
        ++polls;
        next_poll = now + options.poll_interval;
      }
    });
  }

  uint64_t bytes = 0;
  const Clock::time_point started = Clock::now();
  for (const std::string& url : options.urls) {
    staged = platform::FileStream::Create(options.folder + "/" + StagedName(url));
    next_poll = Clock::now() + options.poll_interval;
    gaps.Start();
    client.Get(url, *staged);
    if (options.hook) gaps.Stop();
    bytes += static_cast<uint64_t>(staged->Position());
    staged.reset();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  std::printf("bytes=%llu\nseconds=%.6f\nmib_per_s=%.1f\nfiles=%zu\nconnections=%d\n",
              static_cast<unsigned long long>(bytes), seconds, static_cast<double>(bytes) / seconds / (1 << 20),
              options.urls.size(), client.ConnectionsOpened());
  std::printf("hooks=%lld\npolls=%lld\ngap_max_ms=%.3f\ngap_max_index=%lld\ngap_p99_ms=%.3f\ngap_p50_ms=%.3f\n",
              static_cast<long long>(gaps.Count()), static_cast<long long>(polls), gaps.Max(),
              static_cast<long long>(gaps.MaxIndex()), gaps.Percentile(0.99), gaps.Percentile(0.50));
  std::printf("max_rss_kib=%ld\n", MaxResidentKib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "download_bench: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download_bench: %s\n", error.what());
    return 1;
  }
}
