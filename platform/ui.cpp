/*
 * Implements the portable state of the window library. Each setter stores its value and then tells
 * the backend, and controls and timers add themselves to their form's lists when constructed. Form
 * and Application share how a run ends: the first form becomes the main form, closing it calls
 * Terminate once, and Run does nothing after that. Event handlers go through Dispatch, which turns
 * an escaping std::exception into the default error box.
 */
#include "platform/ui.h"

#include <algorithm>
#include <exception>

namespace ui {

std::string DefaultErrorText(const std::string& message) {
  // The cast to unsigned char makes bytes above 0x7F compare as greater than "." and get a full
  // stop. "Timeout" becomes "Timeout.", "Done!" stays as it is because "!" sorts before ".", and
  // an empty message stays empty.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

Component::Component(Form* owner, std::string name) : owner_(owner), name_(std::move(name)) {}

Control::Control(Form& owner, std::string name, ControlKind kind, Bounds bounds)
    : Component(&owner, std::move(name)), kind_(kind), bounds_(bounds) {
  // The form keeps raw pointers in construction order; FindControl searches this list.
  owner.controls_.push_back(this);
}

void Control::Changed() {
  // The owner check matters because Component allows a null owner; forms themselves pass nullptr.
  if (owner_) owner_->App().GetBackend().ControlChanged(*this);
}

void Control::SetBounds(const Bounds& bounds) {
  bounds_ = bounds;
  Changed();
}

void Control::SetVisible(bool visible) {
  // Setting the same value sends no notification.
  if (visible_ == visible) return;
  visible_ = visible;
  Changed();
}

void Control::SetFont(const Font& font) {
  font_ = font;
  Changed();
}

Label::Label(Form& owner, std::string name, Bounds bounds)
    : Control(owner, std::move(name), ControlKind::Label, bounds) {}

void Label::SetCaption(const std::string& caption) {
  caption_ = caption;
  Changed();
}

ProgressBar::ProgressBar(Form& owner, std::string name, Bounds bounds)
    : Control(owner, std::move(name), ControlKind::ProgressBar, bounds) {}

void ProgressBar::SetMax(int32_t max) {
  // A refused maximum is dropped silently. An accepted one re-clamps the position: a position of
  // 80 after SetMax(50) becomes 50.
  if (max < min_) return;
  max_ = max;
  position_ = std::clamp(position_, min_, max_);
  Changed();
}

void ProgressBar::SetPosition(int32_t position) {
  // Out-of-range values are clamped, so StepBy(30) at 90 with a maximum of 100 gives 100.
  position_ = std::clamp(position, min_, max_);
  Changed();
}

Animate::Animate(Form& owner, std::string name, Bounds bounds)
    : Control(owner, std::move(name), ControlKind::Animate, bounds) {}

bool Animate::OpenResource(const std::string& name) {
  int frames = 0;
  // The backend reports the frame count through frames; on failure the previous clip and range
  // stay as they were.
  if (!owner_->App().GetBackend().AnimateOpen(*this, name, frames)) return false;
  resource_ = name;
  frame_count_ = frames;
  start_frame_ = 1;
  stop_frame_ = frames;
  return true;
}

void Animate::SetActive(bool active) {
  if (active && frame_count_ == 0) return;  // nothing to play: stays inactive, silently
  active_ = active;
  owner_->App().GetBackend().AnimatePlay(*this, active);
}

Memo::Memo(Form& owner, std::string name, Bounds bounds)
    : Control(owner, std::move(name), ControlKind::Memo, bounds) {}

void Memo::SetText(const std::string& text) {
  text_ = text;
  Changed();
}

void Memo::HideCaret() {
  // The count grows with every hide, so the state mirrors how many shows would be needed.
  ++caret_hides_;
  owner_->App().GetBackend().MemoHideCaret(*this);
}

BitBtn::BitBtn(Form& owner, std::string name, Bounds bounds)
    : Control(owner, std::move(name), ControlKind::BitBtn, bounds) {}

void BitBtn::Click() {
  // Going through Dispatch means an exception thrown by the handler shows the error box instead of
  // leaving Click.
  if (OnClick) owner_->App().Dispatch(OnClick);
}

Timer::Timer(Form& owner, std::string name) : Component(&owner, std::move(name)) {
  owner.timers_.push_back(this);
}

Timer::~Timer() {
  // The timer is marked disabled before the backend is told, so the backend sees a stopped timer
  // for the object that is going away.
  enabled_ = false;
  owner_->App().GetBackend().TimerChanged(*this);
}

void Timer::SetInterval(uint32_t ms) {
  interval_ = ms;
  owner_->App().GetBackend().TimerChanged(*this);
}

void Timer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  owner_->App().GetBackend().TimerChanged(*this);
}

Form::Form(Application& app, std::string name) : Component(nullptr, std::move(name)), app_(app) {
  // Only the first form created while no main form is set becomes the main form.
  if (!app.MainForm()) app.SetMainForm(this);
  app.GetBackend().FormCreated(*this);
}

Form::~Form() {
  app_.GetBackend().FormDestroyed(*this);
  // The main-form pointer is cleared so the application never keeps a pointer to a destroyed form.
  if (app_.MainForm() == this) app_.SetMainForm(nullptr);
}

void Form::SetClientSize(int width, int height) {
  client_width_ = width;
  client_height_ = height;
  app_.GetBackend().FormChanged(*this);
}

void Form::SetDoubleBuffered(bool on) {
  double_buffered_ = on;
  app_.GetBackend().FormChanged(*this);
}

void Form::Close() {
  // Once the quit request is out the run is over: a second close (a click that
  // was already queued, say) must not run the handler again.
  if (app_.Terminated()) return;
  // The handler may change the default Hide; None cancels the close. Only the main form goes on to
  // end the run.
  CloseAction action = CloseAction::Hide;
  if (OnClose) OnClose(action);
  if (action == CloseAction::None) return;
  if (app_.MainForm() == this) app_.Terminate();
}

Control* Form::FindControl(const std::string& name) const {
  // The search is linear, and with duplicate names the first registered control wins.
  for (Control* c : controls_)
    if (c->Name() == name) return c;
  return nullptr;
}

namespace {
Application* current_application = nullptr;
}

Application::Application(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  // The most recently constructed application becomes the current one.
  current_application = this;
}

Application::~Application() {
  // The pointer is cleared only if it still points here, so destroying an older object leaves a
  // newer one current.
  if (current_application == this) current_application = nullptr;
}

Application* Application::Current() { return current_application; }

void Application::Run() {
  // Nothing runs without a main form or after Terminate, for example when the form was closed
  // before the loop started.
  if (!main_form_ || terminated_) return;
  backend_->Run(*main_form_);
}

void Application::Terminate() {
  // The guard makes sure the quit request is posted only once.
  if (terminated_) return;
  terminated_ = true;
  backend_->PostQuit();
}

void Application::MessageDlg(BoxKind kind, const std::string& text) {
  // Every kind other than Information gets the "Fehler" caption.
  const char* caption = kind == BoxKind::Information ? "Informationen" : "Fehler";
  backend_->ShowBox(kind, caption, text);
}

void Application::ShowMessage(const std::string& text) { backend_->ShowBox(BoxKind::Plain, title_, text); }

void Application::ShowException(const std::string& message) {
  backend_->ShowBox(BoxKind::Default, title_, DefaultErrorText(message));
}

void Application::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowException(e.what());
  }
}

}  // namespace ui
