// The publisher's tool, run as the publisher runs it: a key, a release in a
// publisher folder, and the check of what the updater will be served.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/manifest.h"
#include "engine/verification.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kTool[] = MORVO_BINARY_DIR "/tools/publisher/morvo-publish";

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class Publisher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(kTool)) << kTool << " is not built";
    char pattern[] = "/tmp/morvo-publisher-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    key_ = (root_ / "key.pem").string();
    publisher_ = (root_ / "published").string();
    sources_ = root_ / "build";
    WriteFile(sources_ / "data" / "x.dat", "level data\n");
    WriteFile(sources_ / "docs" / "read!me.txt", "read me\n");
    WriteFile(sources_ / "Morvo.exe", std::string(200000, 'M'));
    WriteFile(sources_ / "setup.exe", "installer");
    // The updater's manifests arrive with CR LF from the server's usual editors.
    WriteFile(root_ / "partial.txt",
              "VersionString: 1.13\r\nPART\r\ndata/x.dat\r\ndocs/read!me.txt\r\nMorvo.exe\r\nEND\r\n");
    WriteFile(root_ / "full.txt", "FULL\nsetup.exe\nEND\n");
    WriteFile(root_ / "changes.txt", "New levels.\r\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kTool);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string out_path = (root_ / "stdout").string();
    const std::string err_path = (root_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    Outcome outcome;
    const int spawned = posix_spawn(&child, kTool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << kTool;
      return outcome;
    }
    int status = 0;
    waitpid(child, &status, 0);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(out_path);
    outcome.err = ReadFile(err_path);
    return outcome;
  }

  // The public key, as keygen prints it.
  std::string MakeKey() {
    const Outcome made = Run({"keygen", "--out", key_});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out.back(), '\n');
    return made.out.substr(0, made.out.size() - 1);
  }

  Outcome Release(const std::string& from, const std::string& to, const std::string& manifest) {
    return Run({"release", "--key", key_, "--publisher", publisher_, "--to", to, "--from", from, "--manifest",
                (root_ / manifest).string(), "--files", sources_.string(), "--changelog",
                (root_ / "changes.txt").string()});
  }

  Outcome Verify(const std::string& public_key, const std::string& installed) {
    return Run({"verify", "--publisher", publisher_, "--key-public", public_key, "--installed", installed});
  }

  fs::path root_;
  std::string key_;
  std::string publisher_;
  fs::path sources_;
};

TEST_F(Publisher, KeyFileIsPrivateAndNeverOverwritten) {
  const std::string public_key = MakeKey();
  EXPECT_TRUE(engine::DecodePublicKey(public_key)) << public_key;
  struct stat status {};
  ASSERT_EQ(stat(key_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const Outcome shown = Run({"pubkey", "--key", key_});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out, public_key + "\n");

  const std::string before = ReadFile(key_);
  const Outcome again = Run({"keygen", "--out", key_});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(key_), before);

  WriteFile(root_ / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(Run({"pubkey", "--key", (root_ / "not-a-key.pem").string()}).exit_code, 1);
}

TEST_F(Publisher, ReleaseIsWhatTheUpdaterAccepts) {
  const std::string public_key = MakeKey();
  const Outcome released = Release("12", "13", "partial.txt");
  ASSERT_EQ(released.exit_code, 0) << released.err;

  const fs::path folder = publisher_;
  EXPECT_EQ(ReadFile(folder / "latest.txt"), "13");
  EXPECT_EQ(ReadFile(folder / "manifest" / "12.txt"), ReadFile(root_ / "partial.txt"));
  EXPECT_EQ(ReadFile(folder / "changelog" / "12.txt"), "New levels.\r\n");
  EXPECT_EQ(ReadFile(folder / "updates" / "docs" / "read!me.txt"), "read me\n");

  // The engine's own check, as the install phase runs it, on what was written.
  std::vector<std::string> entries;
  std::vector<std::string> paths;
  for (const std::string& line : engine::SplitLines(ReadFile(folder / "manifest" / "12.txt"))) {
    if (engine::ClassifyLine(line) != engine::LineKind::FileEntry) continue;
    entries.push_back(line);
    paths.push_back((folder / "updates" / line).string());
  }
  ASSERT_EQ(entries.size(), 3u);
  const std::string statement = ReadFile(folder / "updates" / "release-12.sig");
  EXPECT_TRUE(engine::VerifyRelease(statement, public_key, 12, 13, 1, entries, paths)) << statement;

  const Outcome verified = Verify(public_key, "12");
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("OK"), std::string::npos);

  // Running it again changes nothing the updater sees.
  ASSERT_EQ(Release("12", "13", "partial.txt").exit_code, 0);
  EXPECT_EQ(Verify(public_key, "12").exit_code, 0);
  EXPECT_EQ(ReadFile(folder / "latest.txt"), "13");
}

TEST_F(Publisher, VerifyRefusesWhatTheUpdaterWouldRefuse) {
  const std::string public_key = MakeKey();
  ASSERT_EQ(Release("12", "13", "partial.txt").exit_code, 0);
  const fs::path published = fs::path(publisher_) / "updates" / "Morvo.exe";

  const std::string other_public_key =
      "BNzhrE0P5IHworRtyjmBE07zOwQ090LPBExLQM3QSDaB20BcuUdnM+1KRfutl/oPQJczaNuZ6Y7X5vHFu3c2cSM=";
  const Outcome other_key = Verify(other_public_key, "12");
  EXPECT_EQ(other_key.exit_code, 1);
  EXPECT_NE(other_key.err.find("signature"), std::string::npos) << other_key.err;

  const Outcome unpublished = Verify(public_key, "11");
  EXPECT_EQ(unpublished.exit_code, 1);

  const Outcome current = Verify(public_key, "13");
  EXPECT_EQ(current.exit_code, 0);
  EXPECT_NE(current.out.find("up to date"), std::string::npos);

  std::string content = ReadFile(published);
  content[100000] ^= 0x20;
  WriteFile(published, content);
  const Outcome tampered = Verify(public_key, "12");
  EXPECT_EQ(tampered.exit_code, 1);
  EXPECT_NE(tampered.err.find("Morvo.exe"), std::string::npos) << tampered.err;
}

TEST_F(Publisher, FullReleaseServesEveryOtherVersionAndFlagsStaleOnes) {
  const std::string public_key = MakeKey();
  ASSERT_EQ(Release("12", "13", "partial.txt").exit_code, 0);
  const Outcome full = Release("any", "14", "full.txt");
  ASSERT_EQ(full.exit_code, 0) << full.err;
  EXPECT_TRUE(fs::is_regular_file(fs::path(publisher_) / "updates" / "release-default.sig"));
  for (const char* installed : {"-3", "0", "13"}) EXPECT_EQ(Verify(public_key, installed).exit_code, 0) << installed;
  // Version 12 keeps its own statement, which still names 13 as the latest.
  EXPECT_NE(full.err.find("version 12"), std::string::npos) << full.err;
  EXPECT_EQ(Verify(public_key, "12").exit_code, 1);
}

TEST_F(Publisher, ReleaseRefusesBeforeWritingAnything) {
  MakeKey();
  WriteFile(root_ / "escape.txt", "PART\ndata/x.dat\n../x\nEND\n");
  WriteFile(root_ / "no-end.txt", "PART\ndata/x.dat\n");
  WriteFile(root_ / "missing.txt", "PART\ndata/x.dat\ndata/y.dat\nEND\n");
  WriteFile(root_ / "backslash.txt", "PART\ndata\\x.dat\nEND\n");
  WriteFile(root_ / "statement-name.txt", "FULL\nrelease-7.sig\nEND\n");
  WriteFile(root_ / "empty-full.txt", "FULL\nEND\n");
  WriteFile(sources_ / "release-7.sig", "not a statement");
  WriteFile(sources_ / "data\\x.dat", "a file with a backslash in its name");
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* manifest;
    const char* reason;
  };
  const Case cases[] = {
      {"entry leaving the folder", "12", "13", "escape.txt", "../x"},
      {"manifest without END", "12", "13", "no-end.txt", "END"},
      {"listed file missing", "12", "13", "missing.txt", "y.dat"},
      {"entry with a backslash", "12", "13", "backslash.txt", "backslash"},
      {"entry named like a statement", "12", "13", "statement-name.txt", "release-7.sig"},
      {"full update without files", "any", "13", "empty-full.txt", "installer"},
      {"partial update from any version", "any", "13", "partial.txt", "PART"},
      {"from not older than to", "13", "13", "partial.txt", "older"},
  };
  for (const Case& c : cases) {
    const Outcome refused = Release(c.from, c.to, c.manifest);
    EXPECT_EQ(refused.exit_code, 1) << c.name;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << c.name << ": " << refused.err;
    EXPECT_FALSE(fs::exists(publisher_)) << c.name;
  }
}

TEST_F(Publisher, CommandLineMistakesAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {{}, 2},
      {{"--help"}, 0},
      {{"release", "--help"}, 0},
      {{"publish"}, 2},
      {{"keygen"}, 2},
      {{"keygen", "--out"}, 2},
      {{"keygen", "--out", "a", "--out", "b"}, 2},
      {{"keygen", "--key", "a"}, 2},
      {{"verify", "--publisher", "p", "--key-public", "BA==", "--installed", "1"}, 2},
      {{"verify", "--publisher", "p", "--key-public", "x", "--installed", "twelve"}, 2},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.arguments);
    std::string joined;
    for (const std::string& argument : c.arguments) joined += argument + " ";
    EXPECT_EQ(outcome.exit_code, c.exit_code) << joined << outcome.err;
    if (c.exit_code == 0) {
      EXPECT_NE(outcome.out.find("usage"), std::string::npos) << joined;
    }
  }
}

}  // namespace
