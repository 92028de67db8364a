// The update check against a loopback server: every outcome, with the window
// state and the boxes in the order the player sees them.
#include <gtest/gtest.h>

#include "engine/run_state.h"
#include "tests/support/headless_run.h"
#include "tests/support/update_server.h"

using namespace testing_support;

namespace {

const char kGeneralError[] = "An error occured. The updater will close.";

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Runs the updater for installed version 12 against the server until the
  // window waits for the user or quits.
  void RunAgainst(const UpdateServer& server) {
    run_ = std::make_unique<HeadlessRun>(folder_, TestSettings(server.Port(), signer_.PublicKey()));
    run_->Start();
    run_->RunFor(60000);
  }
  std::vector<std::pair<ui::BoxKind, std::string>> Boxes() const {
    std::vector<std::pair<ui::BoxKind, std::string>> boxes;
    for (const auto& box : run_->Boxes()) boxes.emplace_back(box.kind, box.text);
    return boxes;
  }
  std::vector<std::string> StartedPrograms(size_t expected) const {
    std::vector<std::string> names;
    for (const std::string& line : folder_.Started(expected)) names.push_back(line.substr(0, line.find('|')));
    return names;
  }
  void ExpectStartLook() {
    EXPECT_EQ(Form().Label2.Caption(), "Connecting to server...");
    EXPECT_TRUE(Form().Animate1.Active());
    EXPECT_TRUE(Form().Animate1.Visible());
    EXPECT_FALSE(Form().ProgressBar2.Visible());
    EXPECT_FALSE(Form().BitBtn1.Visible());
    EXPECT_EQ(Form().ClientHeight(), 313);
  }
  TUpdateForm& Form() { return run_->Form(); }

  static inline TestSigner signer_;
  ProgramFolder folder_{12, "1.2"};
  std::unique_ptr<HeadlessRun> run_;
};

TEST_F(UpdateCheckTest, UpToDateSaysSoClosesAndStartsTheGame) {
  for (const char* latest : {"12", "-5", "  12", "$C"}) {
    SCOPED_TRACE(latest);
    ProgramFolder folder(12, "1.2");
    UpdateServer server(Release{}, signer_, {{"/server/update.php", Ok(latest)}});
    HeadlessRun run(folder, TestSettings(server.Port()));
    run.Start();
    run.RunFor(60000);
    ASSERT_EQ(run.Boxes().size(), 1u);
    EXPECT_EQ(run.Boxes()[0].kind, ui::BoxKind::Information);
    EXPECT_EQ(run.Boxes()[0].caption, "Informationen");
    EXPECT_EQ(run.Boxes()[0].text, "Your version of Morvo is already up to date.");
    EXPECT_EQ(run.Form().Memo1.Text(), "Loading...");
    EXPECT_EQ(run.Form().NewVersion.Caption(), "");
    EXPECT_TRUE(run.Quit());
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/server/update.php"});
    auto started = folder.Started(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].substr(0, started[0].find('|')), "Morvo.exe");
  }
}

TEST_F(UpdateCheckTest, RequestsCarryCredentialsAndTheInstalledVersion) {
  Release release;
  UpdateServer server(release, signer_, {{"/server/update.php?version=12", Ok("PART\r\n")}});
  RunAgainst(server);
  EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/server/update.php", "/server/changelog.php?version=12",
                                                        "/server/update.php?version=12"}));
  const std::string first = server.Server().Requests().at(0);
  EXPECT_EQ(first, "GET /server/update.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                       "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                       "Authorization: Basic TW9ydm86VGVzdDBQYXNzOQ==\r\n\r\n");
}

TEST_F(UpdateCheckTest, FailedOrEmptyVersionAnswerEndsTheRun) {
  const struct {
    const char* name;
    std::string answer;
    std::vector<std::pair<ui::BoxKind, std::string>> boxes;
  } cases[] = {
      {"404", Answer("HTTP/1.1 404 Not Found", "gone"),
       {{ui::BoxKind::Error, "Error: HTTP/1.1 404 Not Found"}, {ui::BoxKind::Plain, kGeneralError}}},
      {"401", Answer("HTTP/1.1 401 Unauthorized"),
       {{ui::BoxKind::Error, "Error: HTTP/1.1 401 Unauthorized"}, {ui::BoxKind::Plain, kGeneralError}}},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n",
       {{ui::BoxKind::Error, "Error: HTTP/1.1 302 Found"}, {ui::BoxKind::Plain, kGeneralError}}},
      {"empty", Ok(""), {{ui::BoxKind::Plain, kGeneralError}}},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", {{ui::BoxKind::Plain, kGeneralError}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(12, "1.2");
    UpdateServer server(Release{}, signer_, {{"/server/update.php", c.answer}});
    HeadlessRun run(folder, TestSettings(server.Port()));
    run.Start();
    run.RunFor(60000);
    std::vector<std::pair<ui::BoxKind, std::string>> boxes;
    for (const auto& box : run.Boxes()) boxes.emplace_back(box.kind, box.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(run.Boxes().back().caption, "Morvo Updater");
    EXPECT_TRUE(run.Quit());
    EXPECT_EQ(server.Targets().size(), 1u) << "no second request";
    EXPECT_EQ(folder.Started(1).size(), 1u);
  }
}

TEST_F(UpdateCheckTest, ServerDownShowsTheSocketErrorThenEnds) {
  uint16_t port = 0;
  {
    UpdateServer stopped(Release{}, signer_);
    port = stopped.Port();
  }  // its port now refuses connections
  run_ = std::make_unique<HeadlessRun>(folder_, TestSettings(port));
  run_->Start();
  run_->RunFor(60000);
  ASSERT_EQ(run_->Boxes().size(), 2u);
  EXPECT_EQ(run_->Boxes()[0].text, "Error: Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(run_->Boxes()[0].caption, "Fehler");
  EXPECT_EQ(run_->Boxes()[1].text, kGeneralError);
  EXPECT_TRUE(run_->Quit());
}

TEST_F(UpdateCheckTest, VersionAnswerThatIsNoNumberGoesToTheDefaultErrorBox) {
  UpdateServer server(Release{}, signer_, {{"/server/update.php", Ok("43\r\n")}});
  RunAgainst(server);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], std::make_pair(ui::BoxKind::Default, std::string("'43\r\n' ist kein g\xFCltiger Integerwert.")));
  EXPECT_EQ(run_->Boxes()[0].caption, "Morvo Updater");
  EXPECT_FALSE(run_->Quit()) << "the window stays until the player closes it";
  ExpectStartLook();
  EXPECT_EQ(Form().Memo1.Text(), "Loading...");
  EXPECT_FALSE(Form().Timer2.Enabled());
  EXPECT_TRUE(folder_.Started(0, std::chrono::milliseconds(200)).empty());
  Form().Close();
  EXPECT_TRUE(run_->Quit());
  EXPECT_EQ(StartedPrograms(1), std::vector<std::string>{"Morvo.exe"});
}

TEST_F(UpdateCheckTest, NewerVersionShowsChangelogAndReadsTheManifestToItsEnd) {
  Release release;
  release.version_text = "1.3.0-final-build";  // longer than the ten characters shown
  UpdateServer server(release, signer_);
  RunAgainst(server);
  EXPECT_EQ(Form().Memo1.Text(), release.changelog);
  EXPECT_EQ(Form().NewVersion.Caption(), "1.3.0-fina");
  EXPECT_EQ(engine::UpdateMode, 1);
  // An empty partial update goes all the way through.
  EXPECT_EQ(Form().Label2.Caption(), "Update complete!");
  EXPECT_TRUE(Form().BitBtn1.Visible());
  EXPECT_EQ(Form().ProgressBar1.Max(), 1);
  EXPECT_EQ(Form().ProgressBar1.Position(), 1);
  EXPECT_TRUE(run_->Boxes().empty());
  EXPECT_FALSE(folder_.Exists("Update"));
}

TEST_F(UpdateCheckTest, ManifestWithoutEndDownloadsNothingAndWaits) {
  Release release;
  release.files = {{"data/x.dat", "x"}, {"Updater_new.exe", "new"}};
  std::string manifest = ManifestOf(release);
  manifest.erase(manifest.find("END"));
  UpdateServer server(release, signer_, {{"/server/update.php?version=12", Ok(manifest)}});
  RunAgainst(server);
  EXPECT_TRUE(run_->Boxes().empty());
  EXPECT_FALSE(run_->Quit());
  EXPECT_EQ(Form().Memo1.Text(), release.changelog);
  EXPECT_EQ(Form().Label2.Caption(), "Connecting to server...");
  EXPECT_TRUE(Form().Animate1.Visible());
  EXPECT_FALSE(folder_.Exists("Update"));
  EXPECT_EQ(engine::UpdateFiles, (std::vector<std::string>{"data/x.dat", "Updater_new.exe"}));
  // What was read stays: the close starts the helper.
  Form().Close();
  EXPECT_EQ(StartedPrograms(1), std::vector<std::string>{"UpdateHelper.exe"});
}

TEST_F(UpdateCheckTest, FailedChangelogAndManifestRequestsLeaveTheWindowWaiting) {
  UpdateServer server(Release{}, signer_,
                      {{"/server/changelog.php?version=12", Answer("HTTP/1.1 500 Internal Server Error")},
                       {"/server/update.php?version=12", Answer("HTTP/1.1 404 Not Found")}});
  RunAgainst(server);
  EXPECT_EQ(Boxes(), (std::vector<std::pair<ui::BoxKind, std::string>>{
                         {ui::BoxKind::Error, "Error: HTTP/1.1 500 Internal Server Error"},
                         {ui::BoxKind::Error, "Error: HTTP/1.1 404 Not Found"}}));
  EXPECT_EQ(Form().Memo1.Text(), "");
  EXPECT_FALSE(run_->Quit());
}

TEST_F(UpdateCheckTest, RefusedEntryStopsBeforeAnyDownload) {
  for (const char* entry : {"../Morvo.exe", "data\\..\\x.dat", "C:\\x.dat", "/x.dat", "..!/x.dat", "versionstring: 1.0"}) {
    SCOPED_TRACE(entry);
    ProgramFolder folder(12, "1.2");
    Release release;
    release.files = {{"data/ok.dat", "fine"}, {entry, "evil"}};
    UpdateServer server(release, signer_);
    HeadlessRun run(folder, TestSettings(server.Port(), signer_.PublicKey()));
    run.Start();
    run.RunFor(60000);
    ASSERT_EQ(run.Boxes().size(), 1u);
    EXPECT_EQ(run.Boxes()[0].kind, ui::BoxKind::Plain);
    EXPECT_EQ(run.Boxes()[0].text, kGeneralError);
    EXPECT_TRUE(run.Quit());
    for (const std::string& target : server.Targets()) EXPECT_EQ(target.find("/updates/"), std::string::npos);
    EXPECT_FALSE(folder.Exists("Update"));
  }
}

TEST_F(UpdateCheckTest, LinesAfterEndAndLaterModeLinesFollowTheirOrder) {
  Release release;
  std::string manifest = "VersionString: 1.1\r\nFULL\r\nVersionString: 1.3\r\nPART\rEND\nFULL\r\nx/../../evil\r\n";
  UpdateServer server(release, signer_, {{"/server/update.php?version=12", Ok(manifest)}});
  RunAgainst(server);
  EXPECT_EQ(Form().NewVersion.Caption(), "1.3");
  EXPECT_EQ(engine::UpdateMode, 1);
  EXPECT_EQ(Form().Label2.Caption(), "Update complete!");
}

}  // namespace
