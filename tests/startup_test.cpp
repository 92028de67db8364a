// Start-up: the window's start state, reading the installed version, the
// missing version library, and a close before the update check.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/run_state.h"
#include "tests/support/headless_run.h"

using testing_support::HeadlessRun;
using testing_support::ProgramFolder;
using testing_support::TestSettings;

namespace {

// Nothing listens on port 1: an update check would show an error box.
constexpr int kNoServer = 1;

TEST(StartupTest, WindowStartsInItsStoredState) {
  ProgramFolder folder(12, "1.2 (Build 12)");
  HeadlessRun run(folder, TestSettings(kNoServer));
  // Start runs no time forward, so Timer2 (2000 ms) has not ticked yet and no update check has
  // begun.
  run.Start();
  TUpdateForm& form = run.Form();

  EXPECT_EQ(UpdateForm, &form);
  EXPECT_EQ(form.Caption(), "Morvo Updater");
  EXPECT_EQ(form.ClientWidth(), 473);
  EXPECT_EQ(form.ClientHeight(), 313);
  EXPECT_TRUE(form.DoubleBuffered());
  // A client width of 473 gives an outer width of 479, so left = (1024 - 479) / 2 = 272 after
  // integer division.
  EXPECT_EQ(form.ScreenLeft(), (1024 - 479) / 2);  // centred by its outer size
  EXPECT_EQ(form.Label2.Caption(), "Connecting to server...");
  EXPECT_EQ(form.Memo1.Text(), "Loading...");
  EXPECT_EQ(form.CurVersion.Caption(), "1.2 (Build 12)");
  EXPECT_EQ(form.NewVersion.Caption(), "");
  EXPECT_TRUE(form.Animate1.Active());
  EXPECT_EQ(form.Animate1.StartFrame(), 1);
  EXPECT_EQ(form.Animate1.StopFrame(), 24);
  EXPECT_FALSE(form.ProgressBar2.Visible());
  EXPECT_FALSE(form.BitBtn1.Visible());
  EXPECT_TRUE(form.Timer2.Enabled());
  EXPECT_EQ(form.Timer2.Interval(), 2000u);
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Timer1.Interval(), 500u);
  EXPECT_GE(form.Memo1.CaretHides(), 1);  // the first paint hid the caret

  struct Expected {
    const char* name;
    ui::Bounds bounds;
    bool visible;
  };
  // ProgressBar1 and Animate1 share one spot, with Animate1 two pixels taller; ProgressBar2 and
  // BitBtn1 start hidden.
  const Expected layout[] = {
      {"ProgressBar1", {16, 272, 441, 25}, true}, {"Animate1", {16, 272, 441, 27}, true},
      {"Label1", {0, 0, 473, 33}, true},          {"Label2", {16, 248, 441, 25}, true},
      {"Label3", {8, 48, 113, 25}, true},         {"Label4", {8, 72, 113, 25}, true},
      {"CurVersion", {128, 48, 57, 25}, true},    {"NewVersion", {128, 72, 57, 25}, true},
      {"Label5", {8, 112, 81, 17}, true},         {"Memo1", {8, 136, 457, 105}, true},
      {"ProgressBar2", {16, 304, 441, 25}, false}, {"BitBtn1", {400, 248, 57, 25}, false},
  };
  for (const Expected& e : layout) {
    SCOPED_TRACE(e.name);
    ui::Control* control = form.FindControl(e.name);
    // FindControl gives nullptr for an unknown name, so this asserts before any dereference.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetBounds().left, e.bounds.left);
    EXPECT_EQ(control->GetBounds().top, e.bounds.top);
    EXPECT_EQ(control->GetBounds().width, e.bounds.width);
    EXPECT_EQ(control->GetBounds().height, e.bounds.height);
    EXPECT_EQ(control->Visible(), e.visible);
  }
  EXPECT_TRUE(run.Boxes().empty());
}

TEST(StartupTest, ProgramFolderIsCutAfterTheLastBackslashOrColon) {
  const struct {
    const char* exe;
    const char* folder;
  } cases[] = {
      {"C:\\Updater.exe", "C:\\"},
      {"C:\\Program Files\\Morvo Spiel\\Updater.exe", "C:\\Program Files\\Morvo Spiel\\"},
      {"D:\\Spiele\\M\xF6rvo\\Updater.exe", "D:\\Spiele\\M\xF6rvo\\"},
      {"C:Updater.exe", "C:"},
      {"Updater.exe", ""},
  };
  // Everything up to and including the last backslash or colon is kept: "C:Updater.exe" gives
  // "C:", a name with neither gives "", and the byte \xF6 passes through unchanged.
  for (const auto& c : cases) EXPECT_EQ(engine::ExtractFilePath(c.exe), c.folder) << c.exe;
}

TEST(StartupTest, ProgramFolderOfTheRunKeepsSpacesAndItsTrailingSeparator) {
  ProgramFolder folder(1, "v1");
  HeadlessRun run(folder, TestSettings(kNoServer));
  run.Start();
  std::string expected = folder.Path();
  // AppDir uses backslashes and keeps the folder's trailing separator, so the expected text only
  // has its slashes swapped.
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(engine::AppDir, expected);
}

TEST(StartupTest, VersionLibraryValuesAreTakenAsTheyCome) {
  {
    ProgramFolder folder(-7, "minus seven");
    HeadlessRun run(folder, TestSettings(kNoServer));
    run.Start();
    EXPECT_EQ(engine::CurrentVersion, -7);
    EXPECT_EQ(run.Form().CurVersion.Caption(), "minus seven");
  }
  {
    ProgramFolder folder(42, "ignored", {.null_text = true});
    HeadlessRun run(folder, TestSettings(kNoServer));
    run.Start();
    EXPECT_EQ(engine::CurrentVersion, 42);
    // A null text pointer becomes an empty caption and opens no error box.
    EXPECT_EQ(run.Form().CurVersion.Caption(), "");
    EXPECT_TRUE(run.Boxes().empty());
  }
}

TEST(StartupTest, CloseBeforeTheFirstTickHandsOverOnceWithoutACheck) {
  ProgramFolder folder(12, "12");
  HeadlessRun run(folder, TestSettings(kNoServer));
  run.Start();
  // 1999 ms stays one millisecond short of Timer2's 2000 ms interval, so the close comes before
  // the first tick.
  run.Backend().AdvanceTime(1999);
  run.Form().Close();
  run.Form().Close();  // a second close already in the queue
  run.RunFor(10000);

  EXPECT_TRUE(run.Quit());
  EXPECT_TRUE(run.Boxes().empty()) << "no update check may start";
  auto started = folder.Started(1);
  ASSERT_EQ(started.size(), 1u);
  std::string working_folder = folder.Path();
  // The log records the working folder without the trailing separator that folder.Path() has.
  working_folder.pop_back();
  EXPECT_EQ(started[0], "Morvo.exe|" + working_folder + "|0");
  // Asking for two lines still yields one within 300 ms, so the second close does not start
  // Morvo.exe again.
  EXPECT_EQ(folder.Started(2, std::chrono::milliseconds(300)).size(), 1u);
}

TEST(StartupTest, MissingOrIncompleteVersionLibraryEndsTheRunAtOnce) {
  const struct {
    const char* name;
    ProgramFolder::Options options;
  } cases[] = {
      {"missing", {.with_library = false}},
      {"without GetVersionInt", {.library = "VersionInfoNoInt.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(12, "12", c.options);
    HeadlessRun run(folder, TestSettings(kNoServer));
    // The box stays open for 5 s; the update check must not start meanwhile.
    run.Backend().on_box = [&](const ui::BoxRecord&) { run.Backend().AdvanceTime(5000); };
    run.Start();
    run.RunFor(10000);

    // The 5000 ms spent in the box is longer than Timer2's interval, so a running timer would have
    // added the update-check error box as a second box.
    ASSERT_EQ(run.Boxes().size(), 1u);
    EXPECT_EQ(run.Boxes()[0].kind, ui::BoxKind::Error);
    EXPECT_EQ(run.Boxes()[0].caption, "Fehler");
    EXPECT_EQ(run.Boxes()[0].text, "Can't find version information.");
    EXPECT_TRUE(run.Quit());
    EXPECT_FALSE(run.Backend().Shown()) << "the window does not stay on the screen";
    EXPECT_TRUE(folder.Started(0, std::chrono::milliseconds(300)).empty()) << "nothing is started";
  }
}

TEST(StartupTest, DefaultErrorBoxAddsAFullStopAfterLettersAndDigitsOnly) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found."},
      {"E/A-Fehler 183", "E/A-Fehler 183."},
      {"Done.", "Done."},
      {"Socket Error # 11004\r\n", "Socket Error # 11004\r\n"},
      {"Wow!", "Wow!"},
      {"(x)", "(x)"},
      {"", ""},
      {"ends with \xFC", "ends with \xFC."},
  };
  // A full stop is added only after a final letter or digit, where \xFC counts as a letter; text
  // ending in "\r\n", "!" or ")", and the empty text, stay as they are.
  for (const auto& c : cases) EXPECT_EQ(ui::DefaultErrorText(c.message), c.shown) << c.message;
}

}  // namespace
