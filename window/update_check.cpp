// Timer2Timer: the update check. Asks for the latest version, shows the
// changelog, reads the manifest into the run state and, at its end line, starts
// the download and installation.
#include <string>

#include "engine/fetch_text.h"
#include "engine/manifest.h"
#include "engine/run_state.h"
#include "engine/version_answer.h"
#include "window/update_form.h"

namespace {
const char kGeneralError[] = "An error occured. The updater will close.";
}

void TUpdateForm::CloseWithError() {
  App().ShowMessage(kGeneralError);
  Close();
}

void TUpdateForm::Timer2Timer() {
  Timer2.SetEnabled(false);  // the check runs once

  const std::string latest_text = engine::FetchText(&IdHTTP1, Url("/server/update.php"));
  if (latest_text.empty()) {
    CloseWithError();
    return;
  }
  // An answer that is not a number leaves the handler for the default error box.
  latest_version_ = engine::StrToInt(latest_text);
  if (latest_version_ <= engine::CurrentVersion) {
    App().MessageDlg(ui::BoxKind::Information, "Your version of Morvo is already up to date.");
    Close();
    return;
  }

  const std::string installed = std::to_string(engine::CurrentVersion);
  Memo1.SetText(engine::FetchText(&IdHTTP1, Url("/server/changelog.php?version=" + installed)));
  const std::string manifest = engine::FetchText(&IdHTTP1, Url("/server/update.php?version=" + installed));

  for (const std::string& line : engine::SplitLines(manifest)) {
    switch (engine::ClassifyLine(line)) {
      case engine::LineKind::VersionText:
        NewVersion.SetCaption(engine::VersionTextOf(line));
        break;
      case engine::LineKind::Part:
        engine::UpdateMode = engine::kModePartial;
        break;
      case engine::LineKind::Full:
        engine::UpdateMode = engine::kModeFull;
        break;
      case engine::LineKind::End:
        DownloadAndInstall();
        return;
      case engine::LineKind::FileEntry:
        if (!engine::EntryAllowed(line)) {
          CloseWithError();
          return;
        }
        engine::UpdateFiles.push_back(line);
        if (line == "Updater_new.exe") engine::SelfUpdate = true;
        break;
    }
  }
  // No end line: nothing is downloaded, and the window waits for its close.
}
