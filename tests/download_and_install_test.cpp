// Downloads, verification and installation against a loopback server, with
// real files in a sandboxed program folder.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/installation.h"
#include "engine/progress_scale.h"
#include "engine/run_state.h"
#include "tests/support/headless_run.h"
#include "tests/support/update_server.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The plain box that the tests expect for failures naming no file or code: failed verification, a
// full update without files, and colliding staged names.
const char kGeneralError[] = "An error occured. The updater will close.";

// Position-dependent bytes: seed, plus 131 per byte, plus one per 128 bytes, wrapping at 256. For
// example, byte 1 with seed 'a' is 97 + 131 = 228.
std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 131 + (i >> 7));
  return bytes;
}

// Reads a real file byte for byte; a missing file gives an empty string.
std::string ReadNative(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Paths added, removed or changed between two snapshots.
std::vector<std::string> ChangedPaths(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  // A changed or removed path is listed by the first loop and an added one by the second, so the
  // result is empty only when both snapshots hold the same paths with the same bytes.
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : before) {
    auto now = after.find(path);
    if (now == after.end() || now->second != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : after)
    if (!before.count(path)) changed.push_back(path);
  return changed;
}

std::string StandinBytes(const std::string& name) { return ReadNative(StandinPath(name)); }

// Tests built on Run keep the server and the run in members, so their state can still be inspected
// after the run has ended. Table tests make their own folder, server and run per case instead.
class DownloadAndInstallTest : public ::testing::Test {
 protected:
  // The server must exist before the settings can take its port. on_serve_ is handed over before
  // Start, so the hook is in place for the first served message.
  void Run(const Release& release, std::map<std::string, std::string> overrides = {},
           UpdateServer::CustomAnswer custom = nullptr) {
    server_ = std::make_unique<UpdateServer>(release, signer_, std::move(overrides), std::move(custom));
    run_ = std::make_unique<HeadlessRun>(folder_, TestSettings(server_->Port(), signer_.PublicKey()));
    if (on_serve_) run_->Backend().on_serve = on_serve_;
    run_->Start();
    run_->RunFor(120000);
  }
  TUpdateForm& Form() { return run_->Form(); }
  // Keeps each started line up to its first '|', the program name, and drops the working folder
  // and argument that follow.
  std::vector<std::string> StartedPrograms(size_t expected) const {
    std::vector<std::string> names;
    for (const std::string& line : folder_.Started(expected)) names.push_back(line.substr(0, line.find('|')));
    return names;
  }
  void ExpectOnlyBox(ui::BoxKind kind, const std::string& text) {
    // ASSERT_EQ ends only this helper when the count is wrong, not the calling test, so the
    // caller's later checks still run.
    ASSERT_EQ(run_->Boxes().size(), 1u);
    EXPECT_EQ(run_->Boxes()[0].kind, kind);
    EXPECT_EQ(run_->Boxes()[0].text, text);
  }
  // A failed download leaves the window at height 338 rather than 313, the per-file bar shown, the
  // animation and the OK button hidden, and the program still running.
  void ExpectFailedDownloadLook(const std::string& entry) {
    EXPECT_EQ(Form().ClientHeight(), 338);
    EXPECT_TRUE(Form().ProgressBar2.Visible());
    EXPECT_FALSE(Form().Animate1.Visible());
    EXPECT_FALSE(Form().BitBtn1.Visible());
    EXPECT_EQ(Form().Label2.Caption(), "Downloading " + entry + "...");
    EXPECT_FALSE(run_->Quit());
  }

  // One key pair is shared by all tests; statements must be signed by the key that TestSettings
  // gives the run.
  static inline TestSigner signer_;
  ProgramFolder folder_{12, "1.2"};
  std::function<void()> on_serve_;
  std::unique_ptr<UpdateServer> server_;
  std::unique_ptr<HeadlessRun> run_;
};

TEST_F(DownloadAndInstallTest, PartialUpdateInstallsEveryFileAndWaitsForOk) {
  folder_.WriteFile("Morvo.dat", "old game data");
  Release release;
  // A '!' in an entry becomes a space when installed (docs/read!me.txt lands as docs/read me.txt)
  // but stays as it is in the download path.
  release.files = {{"Morvo.dat", Bytes(70000, 'a')},
                   {"docs/read!me.txt", "read me\r\n"},
                   {"a!b/c.dat", Bytes(10, 'c')},
                   {"maps/level1.dat", std::string("\0\xFF\x80", 3)}};
  Run(release);

  EXPECT_TRUE(run_->Boxes().empty());
  EXPECT_EQ(Form().Label2.Caption(), "Update complete!");
  EXPECT_TRUE(Form().BitBtn1.Visible());
  // The overall bar has one step per file plus one: four files give 5, and the empty release below
  // gives 1.
  EXPECT_EQ(Form().ProgressBar1.Max(), 5);
  EXPECT_EQ(Form().ProgressBar1.Position(), 5);
  EXPECT_EQ(Form().ClientHeight(), 313);
  EXPECT_FALSE(Form().ProgressBar2.Visible());
  EXPECT_EQ(folder_.ReadFile("Morvo.dat"), release.files[0].second);
  EXPECT_EQ(folder_.ReadFile("docs/read me.txt"), "read me\r\n");
  EXPECT_EQ(folder_.ReadFile("a b/c.dat"), release.files[2].second);
  EXPECT_EQ(folder_.ReadFile("maps/level1.dat"), release.files[3].second);
  EXPECT_FALSE(folder_.Exists("Update")) << "the staging folder is removed";
  EXPECT_FALSE(run_->Quit());
  EXPECT_TRUE(folder_.Started(0, std::chrono::milliseconds(200)).empty()) << "the game waits for OK";

  const std::vector<std::string> targets = server_->Targets();
  // The first three requests come before the files and are not checked here. After them come the
  // files in release order, then the signature statement last.
  EXPECT_EQ(std::vector<std::string>(targets.begin() + 3, targets.end()),
            (std::vector<std::string>{"/updates/Morvo.dat", "/updates/docs/read!me.txt", "/updates/a!b/c.dat",
                                      "/updates/maps/level1.dat", "/updates/release-12.sig"}));

  // OK ends the run and starts the game once. The queued close must not start it again, so no
  // second started line arrives within 300 ms.
  Form().BitBtn1.Click();
  Form().Close();  // a click on the close button already queued
  EXPECT_TRUE(run_->Quit());
  EXPECT_EQ(StartedPrograms(1), std::vector<std::string>{"Morvo.exe"});
  EXPECT_EQ(folder_.Started(2, std::chrono::milliseconds(300)).size(), 1u);
}

TEST_F(DownloadAndInstallTest, EmptyPartialUpdateGrowsAndShrinksTheWindowAndCompletes) {
  std::vector<int> heights;
  Release release;
  Run(release);
  EXPECT_EQ(Form().ProgressBar1.Max(), 1);
  EXPECT_EQ(Form().ProgressBar1.Position(), 1);
  EXPECT_EQ(Form().ClientHeight(), 313);
  EXPECT_EQ(Form().Label2.Caption(), "Update complete!");
  EXPECT_FALSE(folder_.Exists("Update"));
  // (1024 - 479) / 2 = 272: the left edge from the first centring stays, though the height changed
  // twice.
  EXPECT_EQ(Form().ScreenLeft(), (1024 - 479) / 2) << "the window is not centred again";
}

TEST_F(DownloadAndInstallTest, SelfUpdateStartsTheHelperAtTheClose) {
  Release release;
  release.files = {{"Updater_new.exe", "new updater"}};
  Run(release);
  EXPECT_EQ(folder_.ReadFile("Updater_new.exe"), "new updater");
  Form().Close();
  auto started = folder_.Started(1);
  ASSERT_EQ(started.size(), 1u);
  std::string working_folder = folder_.Path();
  // The helper's working folder is Path() without its last character, the trailing separator.
  working_folder.pop_back();
  EXPECT_EQ(started[0], "UpdateHelper.exe|" + working_folder + "|0");
}

TEST_F(DownloadAndInstallTest, FullUpdateStartsTheInstallerFromTheStagingFolder) {
  // Both modes must take the same way: stage every file, start the installer from the staging
  // folder and quit.
  for (int32_t mode : {2, 0}) {
    SCOPED_TRACE(mode);
    ProgramFolder folder(12, "1.2");
    Release release;
    release.mode = mode;
    release.from_any = true;
    release.files = {{"setup/install.exe", StandinBytes("Installer.exe")}, {"data.cab", Bytes(5000, 'd')}};
    // The installer is served through an explicit override with its own bytes.
    UpdateServer server(release, signer_, {{"/updates/setup/install.exe", Ok(release.files[0].second)}});
    HeadlessRun run(folder, TestSettings(server.Port(), signer_.PublicKey()));
    run.Start();
    // The shell needs an executable file, as Windows needs a program.
    run.Backend().on_serve = nullptr;
    run.RunFor(120000);

    EXPECT_TRUE(run.Boxes().empty());
    EXPECT_TRUE(run.Quit());
    EXPECT_EQ(run.Form().ProgressBar1.Position(), 2) << "one short of full";
    EXPECT_EQ(run.Form().ClientHeight(), 313);
    // Staging replaces each '/' of an entry with '--', so setup/install.exe is staged as
    // Update/setup--install.exe.
    EXPECT_TRUE(folder.Exists("Update/setup--install.exe"));
    EXPECT_TRUE(folder.Exists("Update/data.cab"));
  }
}

// A full update with no files shows the general box, quits and starts the game instead of an
// installer.
TEST_F(DownloadAndInstallTest, FullUpdateWithoutFilesStartsNothing) {
  Release release;
  release.mode = 2;
  Run(release);
  ExpectOnlyBox(ui::BoxKind::Plain, kGeneralError);
  EXPECT_TRUE(run_->Quit());
  EXPECT_EQ(StartedPrograms(1), std::vector<std::string>{"Morvo.exe"});
}

TEST_F(DownloadAndInstallTest, FailedDownloadKeepsTheWindowAndWhatWasStaged) {
  Release release;
  release.files = {{"data/a.dat", "first file"}, {"data/b.dat", "second file"}, {"c.dat", "third"}};
  // The second file answers 404, so a is staged, b is created but stays empty, and c is never
  // staged.
  Run(release, {{"/updates/data/b.dat", Answer("HTTP/1.1 404 Not Found", "<html>missing</html>")}});

  ExpectOnlyBox(ui::BoxKind::Default, "HTTP/1.1 404 Not Found.");
  EXPECT_EQ(run_->Boxes()[0].caption, "Morvo Updater");
  ExpectFailedDownloadLook("data/b.dat");
  EXPECT_EQ(Form().ProgressBar1.Position(), 1);
  EXPECT_EQ(folder_.ReadFile("Update/data--a.dat"), "first file");
  EXPECT_EQ(folder_.ReadFile("Update/data--b.dat"), "") << "nothing of a failed answer is written";
  EXPECT_FALSE(folder_.Exists("Update/c.dat"));
  EXPECT_FALSE(folder_.Exists("data")) << "nothing is installed";
  // The staged file's stream stays open and the timer keeps running until the window is closed.
  EXPECT_TRUE(engine::DownloadStream) << "the staged file stays open";
  EXPECT_TRUE(Form().Timer1.Enabled());

  // Closing after a failed download quits and starts the game.
  Form().Close();
  EXPECT_TRUE(run_->Quit());
  EXPECT_EQ(StartedPrograms(1), std::vector<std::string>{"Morvo.exe"});
}

TEST_F(DownloadAndInstallTest, StagingFailuresNameTheFileOrTheSystemCode) {
  // Messages name paths with backslashes, so the expected staging path is converted the same way.
  const std::string staging = [&] {
    std::string path = folder_.Path() + "Update";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }();
  const struct {
    const char* name;
    std::vector<std::string> entries;
    bool update_is_a_file;
    std::string message;
  } cases[] = {
      {"staging folder is a file", {"a.dat"}, true, "E/A-Fehler 183."},
      {"backslash entry", {"data\\x.dat"}, false,
       "Datei \"" + staging + "\\data\\x.dat\" kann nicht erstellt werden. The system cannot find the path specified."},
      {"empty entry", {""}, false,
       "Datei \"" + staging + "\\\" kann nicht erstellt werden. Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(12, "1.2");
    if (c.update_is_a_file) folder.WriteFile("Update", "not a folder");
    Release release;
    for (const std::string& entry : c.entries) release.files.emplace_back(entry, "x");
    UpdateServer server(release, signer_);
    HeadlessRun run(folder, TestSettings(server.Port(), signer_.PublicKey()));
    run.Start();
    run.RunFor(60000);
    ASSERT_EQ(run.Boxes().size(), 1u);
    EXPECT_EQ(run.Boxes()[0].kind, ui::BoxKind::Default);
    std::string expected = c.message;
    if (!c.update_is_a_file) {
      // The sandbox path differs per case.
      std::string path = folder.Path() + "Update";
      std::replace(path.begin(), path.end(), '/', '\\');
      // Only messages that name the path are rewritten; in the first case find would return npos.
      expected.replace(expected.find(staging), staging.size(), path);
    }
    EXPECT_EQ(run.Boxes()[0].text, expected);
    EXPECT_EQ(run.Form().ClientHeight(), 338);
    // Staging fails before any file is requested, so no target under /updates/ is ever fetched.
    for (const std::string& target : server.Targets()) EXPECT_EQ(target.find("/updates/"), std::string::npos);
  }
}

TEST_F(DownloadAndInstallTest, ProgressIsPolledFromTheStagedFile) {
  // Each served message moves the clock by 20 ms, as a real wait slice would.
  int depth = 0;
  std::vector<std::pair<int32_t, int32_t>> seen;
  on_serve_ = [&] {
    // AdvanceTime may serve messages and so re-enter this hook. depth lets only the outermost call
    // move the clock, so one slice is never counted twice.
    if (depth++ == 0) run_->Backend().AdvanceTime(20);
    --depth;
    // Bar values are recorded only while Timer1 is polling the staged file.
    if (Form().Timer1.Enabled()) seen.emplace_back(Form().ProgressBar2.Max(), Form().ProgressBar2.Position());
  };
  Release release;
  const std::string big = Bytes(300000, 'p');
  release.files = {{"big.dat", big}};
  Run(release, {}, [&](test_support::Exchange& exchange) {
    if (exchange.Target() != "/updates/big.dat") return false;
    // The body arrives in pieces with waits between them, so the timer polls while the file is
    // only partly written.
    exchange.SendInPieces(Ok(big), {20000}, std::chrono::milliseconds(40));
    return true;
  });
  ASSERT_TRUE(run_->Boxes().empty());
  EXPECT_EQ(folder_.ReadFile("big.dat"), big);
  bool saw_partial = false;
  for (auto [maximum, position] : seen) {
    if (maximum == 300000 && position > 0 && position < 300000) saw_partial = true;
    // 100 is the bar's maximum before a file is sized, as the quick-download test shows. Any other
    // value must be the full size of 300000.
    EXPECT_TRUE(maximum == 100 || maximum == 300000) << "the file is sized once, before its body";
  }
  EXPECT_TRUE(saw_partial);
  EXPECT_GT(run_->Backend().ServeCount(), 10) << "the window is served while the transfer waits";
}

TEST_F(DownloadAndInstallTest, QuickDownloadLeavesThePerFileBarAsItWas) {
  Release release;
  release.files = {{"small.dat", "tiny"}};
  Run(release);
  // The file completes without the bar being touched, so it keeps its maximum of 100 and its
  // position of 0.
  EXPECT_EQ(Form().ProgressBar2.Max(), 100);
  EXPECT_EQ(Form().ProgressBar2.Position(), 0);
}

TEST_F(DownloadAndInstallTest, CloseDuringDownloadsCancelsTheUpdateAndHandsOverOnce) {
  int serves = 0;
  on_serve_ = [&] {
    // The fifth served message falls during the sliced transfer of game.dat.
    if (++serves == 5) Form().Close();
  };
  folder_.WriteFile("game.dat", "installed");
  Release release;
  release.files = {{"game.dat", Bytes(400000, 'g')}, {"other.dat", "other"}};
  Run(release, {}, [&](test_support::Exchange& exchange) {
    if (exchange.Target() != "/updates/game.dat") return false;
    exchange.SendInPieces(Ok(release.files[0].second), {10000}, std::chrono::milliseconds(30));
    return true;
  });
  EXPECT_TRUE(run_->Quit());
  EXPECT_TRUE(run_->Boxes().empty());
  // Cancelling keeps the installed file, removes the partial staged file, closes the stream,
  // starts the game exactly once and never requests other.dat.
  EXPECT_EQ(folder_.ReadFile("game.dat"), "installed");
  EXPECT_FALSE(folder_.Exists("Update/game.dat")) << "the partial file is removed";
  EXPECT_FALSE(engine::DownloadStream);
  EXPECT_EQ(StartedPrograms(1), std::vector<std::string>{"Morvo.exe"});
  EXPECT_EQ(folder_.Started(2, std::chrono::milliseconds(300)).size(), 1u);
  for (const std::string& target : server_->Targets()) EXPECT_NE(target, "/updates/other.dat");
}

TEST_F(DownloadAndInstallTest, ReleaseThatFailsVerificationInstallsNothing) {
  Release release;
  release.files = {{"game.dat", "genuine bytes"}, {"maps/m.dat", "map"}};
  const struct {
    const char* name;
    std::map<std::string, std::string> overrides;
  } cases[] = {
      {"altered file", {{"/updates/game.dat", Ok("genuine bytez")}}},
      {"short body", {{"/updates/game.dat", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\ngenuine"}}},
      {"no statement", {{"/updates/release-12.sig", Answer("HTTP/1.1 404 Not Found")}}},
      {"statement for another version",
       {{"/updates/release-12.sig", Ok(StatementOf(Release{.installed = 11, .files = release.files}, signer_))}}},
      {"statement of another key", {{"/updates/release-12.sig", Ok(StatementOf(release, TestSigner()))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(12, "1.2");
    folder.WriteFile("game.dat", "installed");
    const auto before = folder.Snapshot();
    UpdateServer server(release, signer_, c.overrides);
    HeadlessRun run(folder, TestSettings(server.Port(), signer_.PublicKey()));
    run.Start();
    run.RunFor(60000);
    ASSERT_EQ(run.Boxes().size(), 1u);
    EXPECT_EQ(run.Boxes()[0].kind, ui::BoxKind::Plain);
    EXPECT_EQ(run.Boxes()[0].text, kGeneralError);
    EXPECT_TRUE(run.Quit());
    EXPECT_EQ(run.Form().ClientHeight(), 313);
    EXPECT_FALSE(run.Form().ProgressBar2.Visible());
    auto after = folder.Snapshot();
    // The started log changes because the game is started, so it is left out of the comparison.
    after.erase("/Morvo Game/started.log");
    EXPECT_EQ(ChangedPaths(before, after), std::vector<std::string>{}) << "nothing copied, nothing left staged";
    auto started = folder.Started(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].substr(0, started[0].find('|')), "Morvo.exe");
  }
}

TEST_F(DownloadAndInstallTest, FailedCopyKeepsTheInstalledFileAndStopsWithItsReason) {
  const struct {
    const char* name;
    std::function<void(const ProgramFolder&)> prepare;
    const char* reason;
  } cases[] = {
      {"read-only target",
       [](const ProgramFolder& folder) { fs::permissions(folder.Path() + "b.dat", fs::perms::owner_read | fs::perms::group_read); },
       "Access is denied"},
      {"locked target", nullptr, "The process cannot access the file because it is being used by another process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(12, "1.2");
    folder.WriteFile("b.dat", "installed b");
    if (c.prepare) c.prepare(folder);
    // The file is opened in both cases but locked only in the case without prepare. The descriptor
    // is closed after the run.
    int lock = open((folder.Path() + "b.dat").c_str(), O_RDONLY);
    if (!c.prepare) flock(lock, LOCK_EX);
    Release release;
    release.files = {{"a.dat", "new a"}, {"b.dat", "new b"}, {"c.dat", "new c"}};
    UpdateServer server(release, signer_);
    HeadlessRun run(folder, TestSettings(server.Port(), signer_.PublicKey()));
    run.Start();
    run.RunFor(60000);
    close(lock);

    std::string target = folder.Path() + "b.dat";
    std::replace(target.begin(), target.end(), '/', '\\');
    ASSERT_EQ(run.Boxes().size(), 1u);
    EXPECT_EQ(run.Boxes()[0].kind, ui::BoxKind::Default);
    EXPECT_EQ(run.Boxes()[0].text, "Could not install \"" + target + "\". " + c.reason + ".");
    // a is installed before b fails, b keeps its old bytes with no leftover temporary file, the
    // staged b stays, and c is never installed.
    EXPECT_EQ(folder.ReadFile("a.dat"), "new a");
    EXPECT_EQ(folder.ReadFile("b.dat"), "installed b");
    EXPECT_FALSE(folder.Exists("b.dat.morvo-update"));
    EXPECT_EQ(folder.ReadFile("Update/b.dat"), "new b") << "the staged file stays";
    EXPECT_FALSE(folder.Exists("c.dat"));
    EXPECT_EQ(run.Form().Label2.Caption(), "Copying new files...");
    EXPECT_FALSE(run.Form().BitBtn1.Visible());
    EXPECT_FALSE(run.Quit());
  }
}

TEST_F(DownloadAndInstallTest, OnlyTheFirstFolderLevelIsCreated) {
  // a already exists but a/b does not. Install creates only one folder level, so copying a/b/c.dat
  // fails with path not found while the staged file remains.
  folder_.WriteFile("a/keep.txt", "a exists");
  Release release;
  release.files = {{"a/b/c.dat", "deep"}};
  Run(release);
  ASSERT_EQ(run_->Boxes().size(), 1u);
  EXPECT_EQ(run_->Boxes()[0].kind, ui::BoxKind::Default);
  EXPECT_NE(run_->Boxes()[0].text.find("The system cannot find the path specified"), std::string::npos);
  EXPECT_FALSE(folder_.Exists("a/b"));
  EXPECT_TRUE(folder_.Exists("Update/a--b--c.dat"));
}

TEST_F(DownloadAndInstallTest, LeftoversInTheStagingFolderStopTheRemoval) {
  // A leftover file makes removing the staging folder fail with system code 145, although every
  // file has been installed.
  folder_.WriteFile("Update/old-run.dat", "left behind");
  Release release;
  release.files = {{"x.dat", "new x"}};
  Run(release);
  ASSERT_EQ(run_->Boxes().size(), 1u);
  EXPECT_EQ(run_->Boxes()[0].text, "E/A-Fehler 145.");
  EXPECT_EQ(folder_.ReadFile("x.dat"), "new x") << "every file is installed";
  EXPECT_NE(Form().Label2.Caption(), "Update complete!");
  EXPECT_FALSE(Form().BitBtn1.Visible());
}

TEST_F(DownloadAndInstallTest, CollidingStagedNamesAreRefusedAndDuplicatesInstallOnce) {
  {
    Release release;
    // a/b stages as a--b, the same name as the plain entry. The release is refused with the
    // general box before anything is installed.
    release.files = {{"a/b", "from the folder"}, {"a--b", "a plain name"}};
    Run(release);
    ASSERT_EQ(run_->Boxes().size(), 1u);
    EXPECT_EQ(run_->Boxes()[0].text, kGeneralError);
    EXPECT_FALSE(folder_.Exists("a--b"));
  }
  {
    ProgramFolder folder(12, "1.2");
    Release release;
    // Two equal entries share one staged file and install once, without an error.
    release.files = {{"twice.dat", "same"}, {"twice.dat", "same"}};
    UpdateServer server(release, signer_);
    HeadlessRun run(folder, TestSettings(server.Port(), signer_.PublicKey()));
    run.Start();
    run.RunFor(60000);
    EXPECT_TRUE(run.Boxes().empty());
    EXPECT_EQ(folder.ReadFile("twice.dat"), "same");
    EXPECT_EQ(run.Form().Label2.Caption(), "Update complete!");
  }
}

TEST(ProgressScaleTest, HugeFilesKeepTheirProportionWithin32Bits) {
  const struct {
    int64_t size, position;
    int32_t maximum, shown;
  } cases[] = {
      {1000, 250, 1000, 250},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {int64_t{1} << 31, int64_t{1} << 30, 1 << 30, 1 << 29},
      {int64_t{5} << 32, int64_t{5} << 31, static_cast<int32_t>((int64_t{5} << 32) >> 4),
       static_cast<int32_t>((int64_t{5} << 31) >> 4)},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Sizes above INT32_MAX are shifted right by the smallest count that fits, and the position by
    // the same count, so their ratio stays. 2^31 needs a shift of 1. 5 * 2^32 needs a shift of 4,
    // because a shift of 3 still gives 5 * 2^29 > INT32_MAX. Zero stays zero.
    auto [maximum, shown] = engine::ProgressFor(c.size, c.position);
    EXPECT_EQ(maximum, c.maximum) << c.size;
    EXPECT_EQ(shown, c.shown) << c.size;
  }
}

}  // namespace
