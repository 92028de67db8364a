// Whole runs against a loopback server with one fault injected per case: a
// broken, hostile or silent server, or a disk that refuses. Each case names
// the box the player sees and what is installed afterwards; every case also
// checks that the run ends within the small limits set here, that the game's
// files are either as before or the release's own bytes, and that nothing
// beside the program folder is touched.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/entry_names.h"
#include "tests/support/headless_run.h"
#include "tests/support/update_server.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const char kGeneralError[] = "An error occured. The updater will close.";
const char kProgramFolder[] = "/Morvo Game/";
constexpr auto kReadLimit = std::chrono::milliseconds(500);
constexpr size_t kTextLimit = 1024 * 1024;
// A run may take its read limit a few times over (one per request) plus the
// stand-ins' start; anything beyond this is a hang.
constexpr auto kLongestRun = std::chrono::seconds(6);

std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 131 + (i >> 7));
  return bytes;
}

std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The release of every case: the second file is big enough for a fault in
// the middle of its body, and lands in a folder the update creates.
Release BaseRelease() {
  Release release;
  release.files = {{"Morvo.dat", Bytes(3000, 'a')}, {"maps/level1.dat", Bytes(200000, 'm')}, {"readme.txt", "read me\r\n"}};
  return release;
}
const char kBrokenDownload[] = "/updates/maps/level1.dat";
const char kVersionRequest[] = "/server/update.php";

std::string Head(const std::string& extra = "") { return "HTTP/1.1 200 OK\r\n" + extra + "\r\n"; }

// A server that keeps sending: stops at `cap` bytes at the latest, so a
// client that never gives up shows as a failed expectation, not a hung test.
void SendEndlessly(test_support::Exchange& exchange, const std::string& head, const std::string& piece,
                   size_t cap = 64 * kTextLimit) {
  exchange.Send(head);
  for (size_t sent = 0; sent < cap && !exchange.Closed(); sent += piece.size()) exchange.Send(piece);
}

// A tmpfs of a few MiB as the sandbox's disk, filled up to `free_bytes`.
class SmallDisk {
 public:
  SmallDisk() {
    char pattern[] = "/tmp/morvo-disk-XXXXXX";
    if (!mkdtemp(pattern)) return;
    path_ = pattern;
    if (getuid() != 0) {
      reason_ = "mounting a small disk needs root";
    } else if (mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      reason_ = std::string("tmpfs cannot be mounted here: ") + strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Usable() const { return mounted_; }
  // Room again, so that the game started at the close can write as usual.
  void Grow() const { mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, "size=64m"); }
  const std::string& Reason() const { return reason_; }
  const std::string& Path() const { return path_; }

  // Writes a filler file so that about free_bytes stay free.
  void LeaveFree(const std::string& filler, uint64_t free_bytes) const {
    struct statvfs disk {};
    statvfs(path_.c_str(), &disk);
    const uint64_t available = uint64_t{disk.f_bavail} * disk.f_frsize;
    ASSERT_GT(available, free_bytes);
    std::ofstream(filler, std::ios::binary) << std::string(available - free_bytes, 'f');
  }

 private:
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

// Points the temporary folder elsewhere while a ProgramFolder is made.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::string& path) {
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TemporaryFolderOverride() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// An exclusive lock, as another program holding the file open would have.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

enum class Disk { Ordinary, Small };

struct Fault {
  const char* name = "";
  // The faulty answer for the request it concerns; false lets the release answer.
  std::function<bool(test_support::Exchange&)> answer = nullptr;
  // Prepares the program folder (and its disk) before the run; may return a lock to hold.
  std::function<std::unique_ptr<HeldLock>(const ProgramFolder&, const SmallDisk*)> prepare = nullptr;
  std::function<void(Release&)> change_release = nullptr;
  bool server_down = false;
  Disk disk = Disk::Ordinary;
  // The boxes in order; "{program}" stands for the program folder as the
  // program names it.
  std::vector<std::pair<ui::BoxKind, std::string>> boxes = {};
  bool quits = false;  // the run closes the window by itself
  size_t installed = 0;  // the leading entries that end up installed
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

std::function<bool(test_support::Exchange&)> On(const std::string& target,
                                                std::function<void(test_support::Exchange&)> act) {
  return [target, act](test_support::Exchange& exchange) {
    if (exchange.Target() != target) return false;
    act(exchange);
    return true;
  };
}

void Stage(const ProgramFolder& folder, const std::string& name) {
  folder.WriteFile("Update/" + name, "left by an earlier run");
}

using ui::BoxKind;

std::vector<Fault> Faults() {
  const Release release = BaseRelease();
  const std::string body = release.files[1].second;
  const std::string length_head = Head("Content-Length: " + std::to_string(body.size()) + "\r\n");
  const auto check_failed = [](const std::string& message) {
    return std::vector<std::pair<BoxKind, std::string>>{{BoxKind::Error, "Error: " + message},
                                                        {BoxKind::Plain, kGeneralError}};
  };
  const auto download_failed = [](const std::string& message) {
    return std::vector<std::pair<BoxKind, std::string>>{{BoxKind::Default, message}};
  };
  const std::vector<std::pair<BoxKind, std::string>> refused = {{BoxKind::Plain, kGeneralError}};
  const std::string staged = "{program}Update\\maps--level1.dat";

  return {
      // The network.
      {.name = "ConnectionRefused",
       .server_down = true,
       .boxes = check_failed("Socket Error # 10061\r\nConnection refused."),
       .quits = true},
      {.name = "ResetInTheHeaders",
       .answer = On(kVersionRequest, [](auto& exchange) { exchange.Send("HTTP/1.1 200 OK\r\nContent-Le"); exchange.Reset(); }),
       .boxes = check_failed("Socket Error # 10054\r\nConnection reset by peer."),
       .quits = true},
      {.name = "ResetInTheBody",
       .answer = On(kBrokenDownload, [=](auto& exchange) {
         exchange.Send(length_head + body.substr(0, 90000));
         exchange.Reset();
       }),
       .boxes = download_failed("Socket Error # 10054\r\nConnection reset by peer.")},
      {.name = "CloseBeforeTheStatusLine",
       .answer = On(kVersionRequest, [](auto& exchange) { exchange.Close(); }),
       .boxes = check_failed("Connection Closed Gracefully."),
       .quits = true},
      {.name = "CloseBeforeTheStatusLineOfEveryDownloadTry",
       .answer = On(kBrokenDownload, [](auto& exchange) { exchange.Close(); }),
       .boxes = download_failed("Connection Closed Gracefully.")},
      {.name = "CloseInTheMiddleOfAChunk",
       .answer = On(kBrokenDownload, [=](auto& exchange) {
         exchange.Send(Head("Transfer-Encoding: chunked\r\n") + "10000\r\n" + body.substr(0, 1000));
         exchange.Close();
       }),
       .boxes = download_failed("Connection Closed Gracefully.")},
      {.name = "StallDuringTheCheck",
       .answer = On(kVersionRequest, [](auto& exchange) { exchange.Stall(std::chrono::seconds(10)); }),
       .boxes = check_failed("Read timed out."),
       .quits = true},
      // A byte now and then, never a silence as long as the read limit: the
      // window is not served during the check, so this must end by a limit too.
      {.name = "TrickleDuringTheCheck",
       .answer = On(kVersionRequest, [](auto& exchange) {
         exchange.SendByteByByte("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(15, 's'), std::chrono::milliseconds(200));
       }),
       .boxes = check_failed("Read timed out."),
       .quits = true},
      {.name = "StallDuringADownload",
       .answer = On(kBrokenDownload, [=](auto& exchange) {
         exchange.Send(length_head + body.substr(0, 5000));
         exchange.Stall(std::chrono::seconds(10));
       }),
       .boxes = download_failed("Read timed out.")},
      {.name = "BodyShorterThanItsLength",
       .answer = On(kBrokenDownload, [=](auto& exchange) {
         exchange.Send(length_head + body.substr(0, body.size() - 1));
         exchange.Close();
       }),
       .boxes = refused,
       .quits = true},
      // The file is sized to the announced length first; the close cuts it
      // back to the genuine bytes, so the update goes through.
      {.name = "TeraByteLengthOfADownload",
       .answer = On(kBrokenDownload, [=](auto& exchange) {
         exchange.Send(Head("Content-Length: 1000000000000\r\n") + body);
         exchange.Close();
       }),
       .installed = 3},
      {.name = "TeraByteLengthOfATextAnswer",
       .answer = On(kVersionRequest, [](auto& exchange) { exchange.Send(Head("Content-Length: 1000000000000\r\n") + "13"); }),
       .boxes = check_failed("The answer is larger than 1048576 bytes."),
       .quits = true},
      {.name = "ChunkSizeThatOverflows",
       .answer = On(kBrokenDownload, [](auto& exchange) {
         exchange.Send(Head("Transfer-Encoding: chunked\r\n") + "1FFFFFFFFFFFFFFFFFFFF\r\nxx");
       }),
       .boxes = download_failed("Chunk size of the answer is out of range.")},
      {.name = "HeaderLineOfOneMebibyte",
       .answer = On(kVersionRequest, [](auto& exchange) {
         exchange.Send("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(1024 * 1024, 'p') + "\r\nContent-Length: 2\r\n\r\n13");
       }),
       .boxes = check_failed("Header section of the answer is larger than 65536 bytes."),
       .quits = true},
      {.name = "HundredThousandHeaders",
       .answer = On(kVersionRequest, [](auto& exchange) {
         std::string head = "HTTP/1.1 200 OK\r\n";
         for (int i = 0; i < 100000; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
         exchange.Send(head + "Content-Length: 2\r\n\r\n13");
       }),
       .boxes = check_failed("Header section of the answer is larger than 65536 bytes."),
       .quits = true},
      {.name = "EndlessTextAnswer",
       .answer = On(kVersionRequest, [](auto& exchange) { SendEndlessly(exchange, Head(), std::string(65536, '1')); }),
       .boxes = check_failed("The answer is larger than 1048576 bytes."),
       .quits = true},
      {.name = "EndlessChunkedTextAnswer",
       .answer = On(kVersionRequest, [](auto& exchange) {
         SendEndlessly(exchange, Head("Transfer-Encoding: chunked\r\n"), "10000\r\n" + std::string(65536, '1') + "\r\n");
       }),
       .boxes = check_failed("The answer is larger than 1048576 bytes."),
       .quits = true},
      {.name = "GarbageInsteadOfAStatusLine",
       .answer = On(kVersionRequest, [](auto& exchange) { exchange.Send("SSH-2.0-OpenSSH_9.2\r\n\r\n"); }),
       .boxes = check_failed("Invalid status line in the answer."),
       .quits = true},
      {.name = "EndlessInterimAnswers",
       .answer = On(kVersionRequest, [](auto& exchange) {
         SendEndlessly(exchange, "", "HTTP/1.1 100 Continue\r\n\r\n", 4 * kTextLimit);
       }),
       .boxes = check_failed("More than 16 interim answers."),
       .quits = true},
      {.name = "EndlessDownloadOntoASmallDisk",
       .answer = On(kBrokenDownload, [](auto& exchange) { SendEndlessly(exchange, Head(), std::string(65536, 'e')); }),
       .disk = Disk::Small,
       .boxes = download_failed("Datei \"" + staged + "\" kann nicht geschrieben werden. There is not enough space on the disk.")},

      // The disk.
      {.name = "StagingFolderIsAFile",
       .prepare = [](const ProgramFolder& folder, const SmallDisk*) {
         folder.WriteFile("Update", "a file, not a folder");
         return nullptr;
       },
       .boxes = download_failed("E/A-Fehler 183.")},
      {.name = "StagedFileLocked",
       .prepare = [](const ProgramFolder& folder, const SmallDisk*) {
         Stage(folder, "maps--level1.dat");
         return std::make_unique<HeldLock>(folder.Path() + "Update/maps--level1.dat");
       },
       .boxes = download_failed("Datei \"" + staged + "\" kann nicht erstellt werden. "
                                "The process cannot access the file because it is being used by another process.")},
      {.name = "StagedFileReadOnly",
       .prepare = [](const ProgramFolder& folder, const SmallDisk*) {
         Stage(folder, "maps--level1.dat");
         fs::permissions(folder.Path() + "Update/maps--level1.dat", fs::perms::owner_read | fs::perms::group_read);
         return nullptr;
       },
       .boxes = download_failed("Datei \"" + staged + "\" kann nicht erstellt werden. Access is denied.")},
      {.name = "DiskFullDuringADownload",
       .prepare = [](const ProgramFolder& folder, const SmallDisk* disk) {
         disk->LeaveFree(folder.Sandbox() + "/filler.bin", 64 * 1024);
         return nullptr;
       },
       .disk = Disk::Small,
       .boxes = download_failed("Datei \"" + staged + "\" kann nicht geschrieben werden. There is not enough space on the disk.")},
      {.name = "DiskFullDuringTheCopy",
       .prepare = [](const ProgramFolder& folder, const SmallDisk* disk) {
         // Room for the staged files, not for a second copy of the big one.
         disk->LeaveFree(folder.Sandbox() + "/filler.bin", 300 * 1024);
         return nullptr;
       },
       .disk = Disk::Small,
       .boxes = download_failed("Could not install \"{program}maps\\level1.dat\". There is not enough space on the disk."),
       .installed = 1},
      {.name = "TargetFileLocked",
       .prepare = [](const ProgramFolder& folder, const SmallDisk*) {
         return std::make_unique<HeldLock>(folder.Path() + "readme.txt");
       },
       .boxes = download_failed("Could not install \"{program}readme.txt\". "
                                "The process cannot access the file because it is being used by another process."),
       .installed = 2},
      {.name = "DeeperFolderMissing",
       .change_release = [](Release& release) { release.files[1].first = "maps/deep/level1.dat"; },
       .boxes = download_failed("Could not install \"{program}maps\\deep\\level1.dat\". "
                                "The system cannot find the path specified."),
       .installed = 1},
      {.name = "StagingFolderNotEmptyAtRemoval",
       .prepare = [](const ProgramFolder& folder, const SmallDisk*) {
         Stage(folder, "old-run.dat");
         return nullptr;
       },
       .boxes = download_failed("E/A-Fehler 145."),
       .installed = 3},
  };
}

using Snapshot = std::map<std::string, std::string>;

bool InProgramFolder(const std::string& path) { return path.rfind(kProgramFolder, 0) == 0; }

class FaultInjectionTest : public ::testing::TestWithParam<Fault> {
 protected:
  static inline TestSigner signer_;
};

TEST_P(FaultInjectionTest, EndsWithAClearMessageAndLeavesTheGameWhole) {
  const Fault& fault = GetParam();
  std::unique_ptr<SmallDisk> disk;
  std::unique_ptr<TemporaryFolderOverride> on_disk;
  if (fault.disk == Disk::Small) {
    disk = std::make_unique<SmallDisk>();
    if (!disk->Usable()) GTEST_SKIP() << disk->Reason();
    on_disk = std::make_unique<TemporaryFolderOverride>(disk->Path());
  }
  ProgramFolder folder(12, "1.2");
  on_disk.reset();
  folder.WriteFile("Morvo.dat", "old game data");
  folder.WriteFile("readme.txt", "old read me");

  Release release = BaseRelease();
  if (fault.change_release) fault.change_release(release);
  if (fault.change_release) folder.WriteFile("maps/keep.txt", "maps exists, maps/deep does not");
  std::unique_ptr<HeldLock> lock;
  if (fault.prepare) lock = fault.prepare(folder, disk.get());
  const Snapshot before = folder.Snapshot();

  UpdateServer server(release, signer_, {}, fault.answer);
  uint16_t port = server.Port();
  if (fault.server_down) {
    UpdateServer gone(release, signer_);
    port = gone.Port();
  }  // its port now refuses connections

  HeadlessRun run(folder, TestSettings(port, signer_.PublicKey()));
  const auto started = std::chrono::steady_clock::now();
  run.Start();
  engine::HttpLimits limits;
  limits.connect = limits.hooked_connect = std::chrono::seconds(2);
  limits.text_read = limits.download_read = kReadLimit;
  limits.text_total = 4 * kReadLimit;
  limits.text_body_bytes = kTextLimit;
  run.Form().IdHTTP1.SetLimits(limits);
  run.RunFor(120000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kLongestRun) << "the run outlasts every limit set for it";

  const std::string program = WindowsPath(folder.Path());
  std::vector<std::pair<BoxKind, std::string>> expected = fault.boxes, seen;
  for (auto& [kind, text] : expected) {
    for (size_t at; (at = text.find("{program}")) != std::string::npos;) text.replace(at, 9, program);
  }
  for (const ui::BoxRecord& box : run.Boxes()) seen.emplace_back(box.kind, box.text);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(run.Quit(), fault.quits);
  if (disk) disk->Grow();
  if (!run.Quit()) run.Form().Close();  // the player closes the window
  EXPECT_TRUE(run.Quit());
  lock.reset();

  Snapshot after = folder.Snapshot();
  std::vector<std::string> started_programs;
  for (const std::string& line : folder.Started(1)) started_programs.push_back(line.substr(0, line.find('|')));
  EXPECT_EQ(started_programs, std::vector<std::string>{"Morvo.exe"});
  after.erase(std::string(kProgramFolder) + "started.log");

  // Each game file holds its old bytes or, for an installed entry, the release's.
  std::map<std::string, std::string> installed;
  std::set<std::string> first_folders;
  for (size_t i = 0; i < release.files.size(); ++i) {
    const auto& [entry, bytes] = release.files[i];
    if (i < fault.installed) installed[kProgramFolder + entry] = bytes;
    if (engine::HasFirstFolder(entry)) first_folders.insert(kProgramFolder + engine::FirstFolder(entry) + "/");
  }
  const auto in_staging = [](const std::string& path) {
    return path.rfind(std::string(kProgramFolder) + "Update", 0) == 0;
  };
  for (const auto& [path, bytes] : before) {
    if (in_staging(path) || installed.count(path)) continue;
    auto now = after.find(path);
    EXPECT_TRUE(now != after.end() && now->second == bytes) << path << " changed";
  }
  for (const auto& [path, bytes] : after) {
    if (in_staging(path) || before.count(path)) continue;
    EXPECT_TRUE(InProgramFolder(path)) << path << " was created outside the program folder";
    auto entry = installed.find(path);
    EXPECT_TRUE((entry != installed.end() && entry->second == bytes) || first_folders.count(path))
        << path << " is neither an installed file nor a folder the update makes";
  }
  for (const auto& [path, bytes] : installed) EXPECT_EQ(after[path], bytes) << path << " is not installed";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjectionTest, ::testing::ValuesIn(Faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
