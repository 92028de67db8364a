// The headless backend of the window library: no screen, a virtual clock, and
// every window's state, box and quit request recorded for tests. Timers fire
// only when the test advances the clock; boxes return at once after the test's
// hook has seen them (the hook may advance the clock: timers tick while a box
// is open, as they do on screen).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace ui {

struct BoxRecord {
  BoxKind kind;
  std::string caption;
  std::string text;
};

class HeadlessBackend final : public Backend {
 public:
  // exe_name: the program's path as Linux gives it ("/tmp/x/Updater.exe"); the
  // program sees it the Windows way, with "\" between folder levels.
  explicit HeadlessBackend(const std::string& exe_name);

  // Test side.
  int64_t Now() const { return now_; }
  // Moves the clock on, firing every due timer in time order.
  void AdvanceTime(int64_t ms);
  // Runs the loop the way Run does, for at most limit_ms of virtual time: stops
  // early at the quit request or when no timer is on (the window waits for the
  // user).
  void RunFor(int64_t limit_ms);
  const std::vector<BoxRecord>& Boxes() const { return boxes_; }
  bool QuitPosted() const { return quit_posted_; }
  bool Shown() const { return shown_; }
  int ServeCount() const { return serve_count_; }
  // Called with each box while it is open.
  std::function<void(const BoxRecord&)> on_box;
  // Called each time the program serves its pending messages.
  std::function<void()> on_serve;
  // Paints the form once, as an expose would.
  void Paint(Form& form);

  // Backend.
  void FormCreated(Form& form) override;
  void FormDestroyed(Form& form) override;
  void FormChanged(Form&) override {}
  void ControlChanged(Control&) override {}
  void TimerChanged(Timer& timer) override;
  bool AnimateOpen(Animate& animate, const std::string& resource, int& frames) override;
  void AnimatePlay(Animate&, bool) override {}
  void MemoHideCaret(Memo&) override {}
  // Shows the form (centred, first paint) and returns: the test drives the loop
  // with RunFor and AdvanceTime.
  void Run(Form& main_form) override;
  void ProcessMessages() override;
  void PostQuit() override { quit_posted_ = true; }
  void ShowBox(BoxKind kind, const std::string& caption, const std::string& text) override;
  std::string ExeName() override { return exe_name_; }

  static constexpr int kScreenWidth = 1024;
  static constexpr int kScreenHeight = 768;

 private:
  Timer* NextDue(int64_t until) const;

  std::string exe_name_;
  std::vector<Form*> forms_;
  int64_t now_ = 0;
  std::vector<BoxRecord> boxes_;
  bool quit_posted_ = false;
  bool shown_ = false;
  int serve_count_ = 0;
};

}  // namespace ui
