/*
 * Sets up one updater run on the headless backend. Run state is cleared when the run is built and
 * again after its form is destroyed, so state from one test does not reach the next.
 */
#include "tests/support/headless_run.h"

#include "engine/run_state.h"

namespace testing_support {

HeadlessRun::HeadlessRun(const ProgramFolder& folder, engine::ServerSettings settings)
    : settings_(std::move(settings)) {
  engine::ResetRunState();
  auto backend = std::make_unique<ui::HeadlessBackend>(folder.ExePath());
  // Takes the raw pointer before ownership moves into the application, so it is valid only while
  // app_ lives.
  backend_ = backend.get();
  app_ = std::make_unique<ui::Application>(std::move(backend));
  app_->SetTitle("Morvo Updater");
}

HeadlessRun::~HeadlessRun() {
  form_.reset();
  engine::ResetRunState();
}

void HeadlessRun::Start() {
  form_ = std::make_unique<TUpdateForm>(*app_, settings_);
  app_->Run();
}

engine::ServerSettings TestSettings(int port, const std::string& public_key) {
  return {"127.0.0.1:" + std::to_string(port), "Morvo", "Test0Pass9", public_key};
}

}  // namespace testing_support
