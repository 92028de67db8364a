/*
 * Stands in for a screen in tests: forms register on creation, each timer keeps an absolute due
 * time on a virtual clock, and AdvanceTime fires the earliest due timer repeatedly until the
 * target time or a quit request. RunFor steps from one due timer to the next, Run only centres and
 * paints once, and each box is recorded and handed to the test hook.
 */
#include "platform/ui_headless.h"

#include "platform/avi_clip.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace ui {

HeadlessBackend::HeadlessBackend(const std::string& exe_name) : exe_name_(exe_name) {
  std::replace(exe_name_.begin(), exe_name_.end(), '/', '\\');
}

void HeadlessBackend::FormCreated(Form& form) { forms_.push_back(&form); }

void HeadlessBackend::FormDestroyed(Form& form) { std::erase(forms_, &form); }

void HeadlessBackend::TimerChanged(Timer& timer) {
  // A due time of 0 means off, and NextDue skips it; with now 100 and interval 50 the timer is due
  // at 150.
  timer.due = timer.Enabled() && timer.Interval() > 0 ? now_ + timer.Interval() : 0;
}

Timer* HeadlessBackend::NextDue(int64_t until) const {
  Timer* next = nullptr;
  for (Form* form : forms_)
    for (Timer* timer : form->Timers())
      if (timer->due > 0 && timer->due <= until && (!next || timer->due < next->due)) next = timer;
  return next;
}

void HeadlessBackend::AdvanceTime(int64_t ms) {
  const int64_t target = now_ + ms;
  while (!quit_posted_) {
    Timer* timer = NextDue(target);
    if (!timer) break;
    now_ = std::max(now_, timer->due);
    // Rearmed before dispatch, so a handler that disables or resets its timer through TimerChanged
    // has the last word.
    timer->due = now_ + timer->Interval();
    if (timer->OnTimer) timer->Owner()->App().Dispatch(timer->OnTimer);
  }
  // The clock reaches the target even when the loop stopped early.
  now_ = std::max(now_, target);
}

void HeadlessBackend::RunFor(int64_t limit_ms) {
  const int64_t end = now_ + limit_ms;
  while (!quit_posted_ && now_ < end) {
    Timer* timer = NextDue(end);
    if (!timer) break;
    AdvanceTime(timer->due - now_);
  }
}

void HeadlessBackend::Paint(Form& form) {
  if (form.OnPaint) form.App().Dispatch(form.OnPaint);
}

bool HeadlessBackend::AnimateOpen(Animate&, const std::string& resource, int& frames) {
  std::string upper = resource;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the loading clip is known, in any letter case.
  if (upper != "LOADING") return false;
  std::ifstream file(std::string(MORVO_RESOURCE_DIR) + "/loading.avi", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  frames = platform::AviFrameCount(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (frames == 0) return false;
  return true;
}

void HeadlessBackend::Run(Form& main_form) {
  // Shown centred by its outer size; a frame like the system's adds 6 x 25.
  main_form.SetScreenPosition((kScreenWidth - (main_form.ClientWidth() + 6)) / 2,
                              (kScreenHeight - (main_form.ClientHeight() + 25)) / 2);
  shown_ = true;
  Paint(main_form);
}

void HeadlessBackend::ProcessMessages() {
  ++serve_count_;
  if (on_serve) on_serve();
}

void HeadlessBackend::ShowBox(BoxKind kind, const std::string& caption, const std::string& text) {
  boxes_.push_back({kind, caption, text});
  // Copied because the hook may open another box, and push_back could move the stored one.
  BoxRecord record = boxes_.back();
  if (on_box) on_box(record);
}

}  // namespace ui
