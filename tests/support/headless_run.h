// One run of the updater on the headless backend: the application object, the
// window and the run state, set up afresh for each test.
#pragma once

#include <memory>
#include <string>

#include "engine/settings.h"
#include "platform/ui_headless.h"
#include "tests/support/program_folder.h"
#include "window/update_form.h"

namespace testing_support {

class HeadlessRun {
 public:
  HeadlessRun(const ProgramFolder& folder, engine::ServerSettings settings);
  ~HeadlessRun();

  // Creates the window (FormCreate runs) and shows it as the message loop would.
  void Start();
  // Lets virtual time pass until the window waits for the user or quits.
  void RunFor(int64_t ms) { backend_->RunFor(ms); }

  ui::HeadlessBackend& Backend() { return *backend_; }
  ui::Application& App() { return *app_; }
  TUpdateForm& Form() { return *form_; }
  const std::vector<ui::BoxRecord>& Boxes() const { return backend_->Boxes(); }
  bool Quit() const { return backend_->QuitPosted(); }

 private:
  engine::ServerSettings settings_;
  ui::HeadlessBackend* backend_;
  std::unique_ptr<ui::Application> app_;
  std::unique_ptr<TUpdateForm> form_;
};

// Settings for a server on 127.0.0.1:port with the test credentials.
engine::ServerSettings TestSettings(int port, const std::string& public_key = "");

}  // namespace testing_support
