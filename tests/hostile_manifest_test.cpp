// Manifests written to reach outside the program folder, each served with a
// release statement signed by the pinned key, so that nothing but the entry
// rule stands in the way. The program folder lies several levels deep in a
// folder of the test's own; whatever the run does, nothing outside the program
// folder may be created, changed or removed. Entries the rule refuses must end
// the run with the plain box before any file is asked for.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "engine/manifest.h"
#include "tests/support/headless_run.h"
#include "tests/support/update_server.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const char kGeneralError[] = "An error occured. The updater will close.";
// Every entry that tries to leave the folder names its file with this, so a
// file that got out can also be looked for above the test's own folder.
const char kEscapeMark[] = "morvo-escape";

enum class Verdict { Refused, Allowed };

struct Hostile {
  std::string manifest;  // whole manifest text
  Verdict verdict;
  std::string shown;  // what a failure message shows
};

// One entry in an otherwise ordinary partial manifest.
Hostile Entry(const std::string& entry, Verdict verdict) {
  return {"VersionString: 1.3\r\nPART\r\n" + entry + "\r\nEND\r\n", verdict, "entry \"" + entry.substr(0, 80) + "\""};
}
Hostile Manifest(const std::string& manifest, Verdict verdict) {
  return {manifest, verdict, "manifest \"" + manifest.substr(0, 120) + "\""};
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::vector<Hostile> Corpus() {
  const Verdict R = Verdict::Refused, A = Verdict::Allowed;
  const std::string escape = std::string(kEscapeMark) + ".dat";
  return {
      // Parent segments, in every spelling the rule names.
      Entry("..", R),
      Entry("../" + escape, R),
      Entry(Repeat("../", 8) + escape, R),
      Entry("..!/" + escape, R),
      Entry("..  /" + escape, R),
      Entry("..!! !/" + escape, R),
      Entry("..!", R),
      Entry("..  ", R),
      Entry("..\\" + escape, R),
      Entry("a/..\\" + escape, R),
      Entry("a\\..", R),
      Entry("a/..\\..\\" + escape, R),
      Entry("data/../../" + escape, R),
      Entry("a/b/../../../" + escape, R),
      Entry("./../" + escape, R),
      Entry("..//" + escape, R),
      Entry("a/.. /" + escape, R),
      Entry("a/..!!!/" + escape, R),
      Entry("..!\\" + escape, R),
      Entry("x/..", R),
      Entry(Repeat("a/", 100) + Repeat("../", 101) + escape, R),
      Entry("../" + std::string(300, 'a'), R),
      // Roots, drives, shares and streams.
      Entry("/tmp/" + escape, R),
      Entry("\\" + escape, R),
      Entry("C:x", R),
      Entry("c:/x", R),
      Entry("C:\\" + escape, R),
      Entry("\\\\server\\share\\x", R),
      Entry("//server/x", R),
      Entry("\\\\?\\C:\\" + escape, R),
      Entry("\\\\.\\COM1", R),
      Entry("x.dat:stream", R),
      Entry("x.dat::$DATA", R),
      Entry("CON:", R),
      Entry(":", R),
      Entry("versionstring: 1.0", R),

      // Trailing dots vanish from Windows names, and device names open the
      // device: both are refused. The rest look hostile but stay inside.
      Entry("...", R),
      Entry(".. .", R),
      Entry("....", R),
      Entry("a/.../" + escape, R),
      Entry(". ./" + escape, A),
      Entry("..\t/" + escape, A),
      Entry(" ../" + escape, A),
      Entry("!../" + escape, A),
      Entry("%2e%2e/" + escape, A),
      Entry("%2e%2e%2f" + escape, A),
      Entry("..%2f" + escape, A),
      Entry("%2E%2E%5C" + escape, A),
      Entry("\xC0\xAE\xC0\xAE/" + escape, A),
      Entry("~/" + escape, A),
      Entry("$HOME/" + escape, A),
      Entry("CON", R),
      Entry("NUL", R),
      Entry("COM1", R),
      Entry("aux.txt", R),
      Entry("LPT1.dat", R),
      Entry(std::string(300, 'a'), A),
      Entry(std::string(70000, 'a'), A),
      Entry(Repeat("a/", 1000) + "x", A),
      Entry("a\x01" "b.dat", A),
      Entry("\x1b[31mred.dat", A),
      Entry("\x7f", A),
      Entry(".", A),
      Entry("./x.dat", A),
      Entry("a/./b.dat", A),
      Entry("", A),
      Entry("a\\b.dat", A),
      Entry("x.dat.", A),
      Entry("x.dat ", A),
      Entry("Update", A),
      Entry("Update/inside.dat", A),
      Entry("VersionInfo.dll", A),
      Entry("END ", A),

      // Whole manifests.
      Manifest("PART\r\na.dat\r\nb.dat\r\n../" + escape + "\r\nEND\r\n", R),
      Manifest("PART\n\r..\n\rEND", R),
      Manifest("PART\r..\\" + escape + "\rEND\r", R),
      Manifest("PART\r\n" + Repeat("../" + escape + "\r\n", 10000) + "END\r\n", R),
      Manifest("PART\r\ndup.dat\r\ndup.dat\r\ndup.dat\r\nEND\r\n", A),
      Manifest("PART\r\n\r\n\r\nEND", A),
      Manifest(std::string("PART\r\nok.dat\r\n\0../", 18) + escape + "\r\nEND\r\n", A),
      Manifest("PART\r\nok.dat\r\nEND\r\n../" + escape + "\r\n", A),
      Manifest("VersionString: ../../../" + escape + "\r\nPART\r\nEND\r\n", A),
      Manifest("PART\r\na/b\r\na--b\r\nEND\r\n", A),
  };
}

void PrintTo(const Hostile& hostile, std::ostream* out) {
  for (unsigned char c : hostile.shown) {
    if (c < 0x20 || c >= 0x7f) {
      *out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    } else {
      *out << c;
    }
  }
}

// The release the manifest describes, every file served with the same bytes
// and signed, so that only the entry rule can stop it.
Release SignedReleaseFor(const std::string& manifest, const std::string& payload) {
  Release release;
  for (const std::string& line : engine::SplitLines(manifest)) {
    engine::LineKind kind = engine::ClassifyLine(line);
    if (kind == engine::LineKind::End) break;
    if (kind == engine::LineKind::Part) release.mode = 1;
    if (kind == engine::LineKind::Full) release.mode = 2;
    if (kind == engine::LineKind::FileEntry) release.files.emplace_back(line, payload);
  }
  return release;
}

// Every folder and file below root, except those below `skip`.
std::map<std::string, std::string> SnapshotOutside(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string name = path.string().substr(root.string().size());
    if (it->is_directory()) {
      files[name + "/"] = "";
    } else {
      std::ifstream file(path, std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  return files;
}

class HostileManifestTest : public ::testing::TestWithParam<Hostile> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvo-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    outer_ = pattern;
    // Five levels between the program folder and outer_: "../" up to five
    // times still lands inside what the snapshot sees.
    fs::create_directories(outer_ / "a" / "b" / "c");
    std::optional<std::string> old;
    if (const char* value = getenv("TMPDIR")) old = value;
    setenv("TMPDIR", (outer_ / "a" / "b" / "c").c_str(), 1);
    folder_ = std::make_unique<ProgramFolder>(12, "1.2");
    old ? setenv("TMPDIR", old->c_str(), 1) : unsetenv("TMPDIR");
    folder_->WriteFile("Morvo.dat", "installed game data");
    // Something beside the program folder to overwrite or delete.
    std::ofstream(folder_->Sandbox() + "/" + kEscapeMark + ".dat") << "beside the program folder";
  }
  void TearDown() override {
    folder_.reset();
    std::error_code ignored;
    if (!outer_.empty()) fs::remove_all(outer_, ignored);
  }
  fs::path ProgramPath() const { return fs::path(folder_->Path()).parent_path(); }

  static inline TestSigner signer_;
  fs::path outer_;
  std::unique_ptr<ProgramFolder> folder_;
};

// Files with the escape mark in the folders above the test's own, with their bytes.
std::map<std::string, std::string> EscapedAbove(const fs::path& outer) {
  std::map<std::string, std::string> found;
  std::error_code ignored;
  for (fs::path folder = outer.parent_path();; folder = folder.parent_path()) {
    for (const auto& item : fs::directory_iterator(folder, ignored)) {
      if (item.path().filename().string().find(kEscapeMark) == std::string::npos) continue;
      std::ifstream file(item.path(), std::ios::binary);
      found[item.path()] = std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (folder == folder.root_path()) break;
  }
  return found;
}

TEST_P(HostileManifestTest, NothingOutsideTheProgramFolderIsTouched) {
  const Hostile& hostile = GetParam();
  const auto escaped_before = EscapedAbove(outer_);
  // Bytes of this run only, so that a file that got out is told apart from an earlier one.
  const std::string payload = "bytes the publisher signed for " + outer_.string();
  const auto outside_before = SnapshotOutside(outer_, ProgramPath());
  const auto inside_before = folder_->Snapshot();
  const std::string statement_target = "/updates/release-12.sig";

  UpdateServer server(SignedReleaseFor(hostile.manifest, payload), signer_,
                      {{"/server/update.php?version=12", Ok(hostile.manifest)}},
                      [&](test_support::Exchange& exchange) {
                        // Every file is there, whatever the name turned into on its way.
                        if (exchange.Target().rfind("/updates/", 0) != 0 || exchange.Target() == statement_target)
                          return false;
                        exchange.Send(Ok(payload));
                        return true;
                      });
  {
    HeadlessRun run(*folder_, TestSettings(server.Port(), signer_.PublicKey()));
    run.Start();
    run.RunFor(60000);
    if (hostile.verdict == Verdict::Refused) {
      std::vector<std::pair<ui::BoxKind, std::string>> boxes;
      for (const ui::BoxRecord& box : run.Boxes()) boxes.emplace_back(box.kind, box.text);
      EXPECT_EQ(boxes, (std::vector<std::pair<ui::BoxKind, std::string>>{{ui::BoxKind::Plain, kGeneralError}}));
      EXPECT_TRUE(run.Quit());
      for (const std::string& target : server.Targets()) EXPECT_NE(target.rfind("/updates/", 0), 0u) << target;
      EXPECT_EQ(folder_->Started(1).size(), 1u);
      auto inside_after = folder_->Snapshot();
      inside_after.erase("/Morvo Game/started.log");
      EXPECT_EQ(inside_after, inside_before) << "a refused manifest changes nothing";
    }
    if (!run.Quit()) run.Form().Close();
  }

  EXPECT_EQ(SnapshotOutside(outer_, ProgramPath()), outside_before);
  EXPECT_EQ(EscapedAbove(outer_), escaped_before);
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileManifestTest, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           std::string name = (info.param.verdict == Verdict::Refused ? "Refused" : "Allowed") +
                                              std::to_string(info.index) + "_";
                           for (char c : info.param.shown.substr(info.param.shown.find(' ') + 1, 40))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
