// A genuine signed release, and the same release with one thing changed on
// the way: a file's bytes, the manifest's entries or mode, or the release
// statement. Only the genuine one may install; every changed one must be
// refused before any file is copied or started.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/headless_run.h"
#include "tests/support/update_server.h"

using namespace testing_support;

namespace {

const char kGeneralError[] = "An error occured. The updater will close.";
const char kStatementTarget[] = "/updates/release-12.sig";

std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 131 + (i >> 7));
  return bytes;
}

// Partial, three files, one in a subfolder; the first and the last have the
// same size, so that swapping them passes a size check.
Release Genuine() {
  Release release;
  release.files = {{"Morvo.dat", Bytes(4096, 'a')}, {"maps/level1.dat", Bytes(5000, 'm')}, {"readme.txt", Bytes(4096, 'r')}};
  return release;
}

struct Tampering {
  const char* name;
  // Changes what the server lists and serves (manifest, files)...
  std::function<void(Release&)> serve = nullptr;
  // ...or the raw answer for the statement, given the genuine one.
  std::function<std::string(const std::string& genuine_statement)> statement = nullptr;
};

void PrintTo(const Tampering& tampering, std::ostream* out) { *out << tampering.name; }

TestSigner& Publisher() {
  static TestSigner signer;
  return signer;
}

std::string SignedFor(Release release) { return Ok(StatementOf(release, Publisher())); }

std::vector<Tampering> Tamperings() {
  return {
      {"FlippedBit", [](Release& r) { r.files[0].second[1000] ^= 0x10; }},
      {"TruncatedFile", [](Release& r) { r.files[1].second.pop_back(); }},
      {"ExtendedFile", [](Release& r) { r.files[2].second += '\0'; }},
      {"SwappedContents", [](Release& r) { std::swap(r.files[0].second, r.files[2].second); }},
      {"RenamedEntry", [](Release& r) { r.files[1].first = "maps/level2.dat"; }},
      {"ReorderedEntries", [](Release& r) { std::swap(r.files[0], r.files[2]); }},
      {"DroppedEntry", [](Release& r) { r.files.pop_back(); }},
      {"AddedEntry", [](Release& r) { r.files.emplace_back("bonus.dat", "unsigned extra"); }},
      {"ModeChangedToFull", [](Release& r) { r.mode = 2; }},
      {"StatementOfAnOlderRelease", nullptr,
       [](const std::string&) {
         Release older = Genuine();
         older.installed = 11;
         older.latest = 12;
         return SignedFor(older);
       }},
      {"StatementForAnotherInstalledVersion", nullptr,
       [](const std::string&) {
         Release other = Genuine();
         other.installed = 10;
         return SignedFor(other);
       }},
      {"StatementForAnotherLatestVersion", nullptr,
       [](const std::string&) {
         Release other = Genuine();
         other.latest = 14;
         return SignedFor(other);
       }},
      {"SignedWithAnotherKey", nullptr, [](const std::string&) { return Ok(StatementOf(Genuine(), TestSigner())); }},
      {"CorruptSignature", nullptr,
       [](const std::string& genuine) {
         std::string statement = genuine;
         char& c = statement[statement.find("signature ") + 20];
         c = c == 'A' ? 'B' : 'A';
         return Ok(statement);
       }},
      {"SignedPartAltered", nullptr,
       [](const std::string& genuine) {
         std::string statement = genuine;
         statement.replace(statement.find("to 13"), 5, "to 14");
         return Ok(statement);
       }},
      {"NoStatement", nullptr, [](const std::string&) { return Answer("HTTP/1.1 404 Not Found"); }},
      {"EmptyStatement", nullptr, [](const std::string&) { return Ok(""); }},
      {"StatementCutShort", nullptr,
       [](const std::string& genuine) { return Ok(genuine.substr(0, genuine.size() / 2)); }},
  };
}

class TamperedReleaseTest : public ::testing::TestWithParam<Tampering> {
 protected:
  void SetUp() override {
    folder_.WriteFile("Morvo.dat", "installed game data");
    folder_.WriteFile("readme.txt", "installed read me");
  }
  // Runs the updater for installed version 12 against the release as served.
  void Run(const Release& served, std::map<std::string, std::string> overrides) {
    server_ = std::make_unique<UpdateServer>(served, Publisher(), std::move(overrides));
    run_ = std::make_unique<HeadlessRun>(folder_, TestSettings(server_->Port(), Publisher().PublicKey()));
    run_->Start();
    run_->RunFor(60000);
  }
  std::vector<std::string> StartedPrograms(size_t expected) const {
    std::vector<std::string> names;
    for (const std::string& line : folder_.Started(expected)) names.push_back(line.substr(0, line.find('|')));
    return names;
  }

  ProgramFolder folder_{12, "1.2"};
  std::unique_ptr<UpdateServer> server_;
  std::unique_ptr<HeadlessRun> run_;
};

TEST_F(TamperedReleaseTest, GenuineReleaseInstalls) {
  const Release genuine = Genuine();
  Run(genuine, {});
  EXPECT_TRUE(run_->Boxes().empty());
  EXPECT_EQ(run_->Form().Label2.Caption(), "Update complete!");
  for (const auto& [entry, bytes] : genuine.files) EXPECT_EQ(folder_.ReadFile(entry), bytes) << entry;
  EXPECT_FALSE(folder_.Exists("Update"));
}

TEST_P(TamperedReleaseTest, IsRefusedBeforeAnythingIsCopiedOrStarted) {
  const Tampering& tampering = GetParam();
  Release served = Genuine();
  if (tampering.serve) tampering.serve(served);
  std::map<std::string, std::string> overrides;
  // The statement stays the genuine one unless the case replaces it.
  const std::string genuine_statement = StatementOf(Genuine(), Publisher());
  overrides[kStatementTarget] = tampering.statement ? tampering.statement(genuine_statement) : Ok(genuine_statement);
  const auto before = folder_.Snapshot();

  Run(served, overrides);

  ASSERT_EQ(run_->Boxes().size(), 1u);
  EXPECT_EQ(run_->Boxes()[0].kind, ui::BoxKind::Plain);
  EXPECT_EQ(run_->Boxes()[0].text, kGeneralError);
  EXPECT_TRUE(run_->Quit());
  // Started by the hand-over after the box: the game, never a staged file.
  EXPECT_EQ(StartedPrograms(1), std::vector<std::string>{"Morvo.exe"});
  auto after = folder_.Snapshot();
  after.erase("/Morvo Game/started.log");
  EXPECT_EQ(after, before);
  // The statement is asked for only once every file is staged.
  const auto targets = server_->Targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets.back(), kStatementTarget);
}

INSTANTIATE_TEST_SUITE_P(Tamperings, TamperedReleaseTest, ::testing::ValuesIn(Tamperings()),
                         [](const ::testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

}  // namespace
