// The updater's one window, TUpdateForm (unit Updater_P): its controls and
// components, and the handlers that carry a run.
#pragma once

#include <cstdint>
#include <string>

#include "engine/anti_freeze.h"
#include "engine/http_client.h"
#include "engine/settings.h"
#include "platform/ui.h"

class TUpdateForm : public ui::Form {
 private:
  const engine::ServerSettings settings_;

 public:
  // Creates the window from its stored settings (Timer2 starts counting its
  // 2000 ms here), then runs FormCreate.
  TUpdateForm(ui::Application& app, const engine::ServerSettings& settings);
  ~TUpdateForm() override;

  // The window's components, in declaration order.
  ui::ProgressBar ProgressBar1;
  ui::Animate Animate1;
  ui::Label Label1;
  ui::Label Label2;
  ui::Label Label3;
  ui::Label Label4;
  ui::Label CurVersion;
  ui::Label NewVersion;
  ui::Label Label5;
  ui::Memo Memo1;
  ui::Timer Timer1;
  ui::ProgressBar ProgressBar2;
  ui::BitBtn BitBtn1;
  ui::Component XPManifest1;
  ui::Timer Timer2;
  engine::HttpClient IdHTTP1;
  engine::AntiFreeze IdAntiFreeze1;

  // Event handlers.
  void FormCreate();
  void FormPaint();
  void FormClose(ui::CloseAction& action);
  void BitBtn1Click();
  void Timer1Timer();
  void Timer2Timer();

 private:
  void DownloadAndInstall();
  void InstallPhase();
  bool VerifyStagedRelease();
  void InstallPartialUpdate();
  void StartFullUpdate();
  void CloseWithError();
  void StartHandOver();
  std::string Url(const std::string& path) const { return "http://" + settings_.UpdateHost + path; }
  std::string StagingFolder() const;
  // Where an entry is staged: the staging folder, "\", the entry with each "/" as "--".
  std::string StagedPath(const std::string& entry) const;

  // The latest version, as the version answer of this run gave it.
  int32_t latest_version_ = 0;
  // A close while the files come in cancels the update; the hand-over then
  // waits until the transfer has stopped and the partial file is gone.
  bool downloading_ = false;
  bool cancel_requested_ = false;
};

// The one window, set as soon as it exists.
extern TUpdateForm* UpdateForm;
