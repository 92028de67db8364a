// DownloadAndInstall: fetches every listed file into the staging folder, proves
// the staged files are the publisher's, then installs them (a partial update)
// or starts the first as an installer (a full update). Timer1Timer shows each
// file's progress while it comes in.
#include <set>
#include <string>
#include <vector>

#include "engine/entry_names.h"
#include "engine/installation.h"
#include "engine/progress_scale.h"
#include "engine/run_state.h"
#include "engine/verification.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "window/update_form.h"

std::string TUpdateForm::StagingFolder() const { return engine::AppDir + "Update"; }

std::string TUpdateForm::StagedPath(const std::string& entry) const {
  return StagingFolder() + "\\" + engine::StagedName(entry);
}

void TUpdateForm::Timer1Timer() {
  if (!engine::DownloadStream) return;
  auto [maximum, position] = engine::ProgressFor(engine::DownloadStream->Size(), engine::DownloadStream->Position());
  ProgressBar2.SetMax(maximum);
  ProgressBar2.SetPosition(position);
  App().ProcessMessages();
}

void TUpdateForm::DownloadAndInstall() {
  Animate1.SetActive(false);
  Animate1.Hide();
  const size_t count = engine::UpdateFiles.size();
  ProgressBar1.SetMax(static_cast<int32_t>(count) + 1);
  SetClientHeight(ClientHeight() + ProgressBar2.GetBounds().height);
  ProgressBar2.Show();
  IdAntiFreeze1.SetActive(true);

  const std::string staging = StagingFolder();
  if (!platform::DirectoryExists(staging)) {
    if (uint32_t code = platform::CreateDir(staging)) throw platform::InOutError(code);
  }

  downloading_ = true;
  std::string staged_path;
  try {
    for (size_t i = 0; i < count && !cancel_requested_; ++i) {
      const std::string& entry = engine::UpdateFiles[i];
      Label2.SetCaption("Downloading " + entry + "...");
      ProgressBar2.SetPosition(0);
      staged_path = StagedPath(entry);
      engine::DownloadStream = platform::FileStream::Create(staged_path);
      Timer1.SetEnabled(true);
      IdHTTP1.Get(Url("/updates/" + entry), *engine::DownloadStream);
      Timer1.SetEnabled(false);
      engine::DownloadStream.reset();
      staged_path.clear();
      ProgressBar1.StepBy(1);
    }
  } catch (...) {
    downloading_ = false;
    if (!cancel_requested_) throw;  // a failed download: the window keeps its look
  }
  downloading_ = false;

  if (cancel_requested_) {
    // The window was closed during the downloads: drop the partial file,
    // install nothing, then hand over (the close itself deferred it).
    Timer1.SetEnabled(false);
    IdAntiFreeze1.SetActive(false);
    engine::DownloadStream.reset();
    if (!staged_path.empty()) platform::RemoveFile(staged_path);
    StartHandOver();
    return;
  }

  IdAntiFreeze1.SetActive(false);
  ProgressBar2.Hide();
  SetClientHeight(ClientHeight() - ProgressBar2.GetBounds().height);
  InstallPhase();
}

void TUpdateForm::InstallPhase() {
  if (!VerifyStagedRelease()) {
    // Nothing of a release that is not the publisher's stays behind.
    for (const std::string& entry : engine::UpdateFiles)
      platform::RemoveFile(StagedPath(entry));
    platform::RemoveDir(StagingFolder());
    CloseWithError();
    return;
  }
  if (engine::UpdateMode == engine::kModePartial) {
    InstallPartialUpdate();
  } else {
    StartFullUpdate();
  }
}

bool TUpdateForm::VerifyStagedRelease() {
  std::string statement;
  try {
    statement = IdHTTP1.GetText(Url("/updates/release-" + std::to_string(engine::CurrentVersion) + ".sig"));
  } catch (const std::exception&) {
    return false;  // no statement, no proof
  }
  std::vector<std::string> staged_paths;
  for (const std::string& entry : engine::UpdateFiles)
    staged_paths.push_back(StagedPath(entry));
  return engine::VerifyRelease(statement, settings_.UpdatePublicKey, engine::CurrentVersion, latest_version_,
                               engine::UpdateMode, engine::UpdateFiles, staged_paths);
}

void TUpdateForm::InstallPartialUpdate() {
  Label2.SetCaption("Copying new files...");
  // An entry listed twice was staged once; it is installed once.
  std::set<std::string> installed;
  for (const std::string& entry : engine::UpdateFiles) {
    if (engine::HasFirstFolder(entry)) {
      const std::string folder = engine::AppDir + engine::FirstFolder(entry);
      if (!platform::DirectoryExists(folder)) {
        if (uint32_t code = platform::CreateDir(folder)) throw platform::InOutError(code);
      }
    }
    if (!installed.insert(entry).second) continue;
    const std::string staged = StagedPath(entry);
    engine::InstallFile(staged, engine::AppDir + engine::TargetName(entry));
    platform::RemoveFile(staged);
  }
  ProgressBar1.StepBy(1);
  if (uint32_t code = platform::RemoveDir(StagingFolder())) throw platform::InOutError(code);
  Label2.SetCaption("Update complete!");
  BitBtn1.Show();
}

void TUpdateForm::StartFullUpdate() {
  if (engine::UpdateFiles.empty()) {
    // No installer to start.
    CloseWithError();
    return;
  }
  platform::ShellStart(StagedPath(engine::UpdateFiles.front()), StagingFolder() + "\\");
  OnClose = nullptr;  // this close starts no game: the installer runs
  Close();
}
