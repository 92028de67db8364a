// The window library the updater is written against: an application object, one
// form with labels, progress bars, an animation, a memo, a bitmap button and
// timers, and the message boxes. The control classes below hold their state
// portably; a backend (ui_win32.cpp: real windows; ui_headless.cpp: recorded
// state and a virtual clock) mirrors that state onto the screen, runs the message
// loop and shows the boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Application;
class Backend;
class Form;

// What a form's close handler may do with the close; the form comes with Hide.
enum class CloseAction { None, Hide, Free, Minimize };

enum class BoxKind {
  Error,        // caption "Fehler", error icon, OK
  Information,  // caption "Informationen", information icon, OK
  Plain,        // caption = application title, no icon, OK
  Default,      // the default error box for a failure that left a handler
};

enum class Align { None, Top };

struct Font {
  std::string name = "Tahoma";
  int height = 11;  // character height in pixels at 96 dpi (8 pt)
  bool bold = false;
};

struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Text of the default error box: the message, plus "." when its last character
// sorts after "." (a letter or digit gets a full stop; ".", "!", ")", a space or a
// line break does not).
std::string DefaultErrorText(const std::string& message);

class Component {
 public:
  Component(Form* owner, std::string name);
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& Name() const { return name_; }
  Form* Owner() const { return owner_; }

 protected:
  Form* owner_;
  std::string name_;
};

enum class ControlKind { Label, ProgressBar, Animate, Memo, BitBtn };

class Control : public Component {
 public:
  Control(Form& owner, std::string name, ControlKind kind, Bounds bounds);

  ControlKind Kind() const { return kind_; }
  const Bounds& GetBounds() const { return bounds_; }
  void SetBounds(const Bounds& bounds);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  int TabOrder() const { return tab_order_; }
  void SetTabOrder(int order) { tab_order_ = order; }
  const Font& GetFont() const { return font_; }
  void SetFont(const Font& font);

  // Backend data: the native window of a windowed control, for example.
  void* peer = nullptr;

 protected:
  void Changed();

 private:
  ControlKind kind_;
  Bounds bounds_;
  bool visible_ = true;
  int tab_order_ = -1;
  Font font_;
};

class Label : public Control {
 public:
  Label(Form& owner, std::string name, Bounds bounds);
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  Align GetAlign() const { return align_; }
  void SetAlign(Align align) { align_ = align; }
  bool CenterVertically() const { return center_vertically_; }
  void SetCenterVertically(bool on) { center_vertically_ = on; }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool on) { transparent_ = on; }

 private:
  std::string caption_;
  Align align_ = Align::None;
  bool center_vertically_ = false;
  bool transparent_ = false;
};

class ProgressBar : public Control {
 public:
  ProgressBar(Form& owner, std::string name, Bounds bounds);
  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  int32_t Position() const { return position_; }
  // A maximum below the minimum is refused, as the system control refuses it.
  void SetMax(int32_t max);
  void SetPosition(int32_t position);
  void StepBy(int32_t delta) { SetPosition(position_ + delta); }

 private:
  int32_t min_ = 0;
  int32_t max_ = 100;
  int32_t position_ = 0;
};

class Animate : public Control {
 public:
  Animate(Form& owner, std::string name, Bounds bounds);
  // Opens an "AVI" resource of the program by name (compared without regard to
  // case) and sets the played range to the whole clip. Returns false when there
  // is no such clip.
  bool OpenResource(const std::string& name);
  const std::string& ResourceName() const { return resource_; }
  bool Active() const { return active_; }
  // Starts or stops playing start frame..stop frame without end. Stopping shows
  // the first frame again.
  void SetActive(bool active);
  int StartFrame() const { return start_frame_; }
  int StopFrame() const { return stop_frame_; }
  void SetStopFrame(int frame) { stop_frame_ = frame; }
  int FrameCount() const { return frame_count_; }

 private:
  std::string resource_;
  bool active_ = false;
  int start_frame_ = 1;
  int stop_frame_ = 0;
  int frame_count_ = 0;
};

class Memo : public Control {
 public:
  Memo(Form& owner, std::string name, Bounds bounds);
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  // Hides the box's caret (counted: each hide needs its own show).
  void HideCaret();
  int CaretHides() const { return caret_hides_; }

 private:
  std::string text_;
  int caret_hides_ = 0;
};

class BitBtn : public Control {
 public:
  BitBtn(Form& owner, std::string name, Bounds bounds);
  const std::string& Caption() const { return caption_; }
  std::function<void()> OnClick;
  // What a mouse click or Enter on the focused button does.
  void Click();

 private:
  std::string caption_ = "OK";
};

class Timer : public Component {
 public:
  Timer(Form& owner, std::string name);
  ~Timer() override;
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);
  bool Enabled() const { return enabled_; }
  // Switching a timer on starts its interval afresh.
  void SetEnabled(bool enabled);
  std::function<void()> OnTimer;

  // Backend data (a timer id, the next due time).
  int64_t due = 0;
  uintptr_t peer = 0;

 private:
  uint32_t interval_ = 1000;
  bool enabled_ = true;
};

// The form is created hidden: the backend makes its window at construction (so
// timers can run before it is shown) and its controls' windows as they appear.
class Form : public Component {
 public:
  Form(Application& app, std::string name);
  ~Form() override;

  Application& App() const { return app_; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption) { caption_ = caption; }
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }
  void SetClientSize(int width, int height);
  void SetClientHeight(int height) { SetClientSize(client_width_, height); }
  bool DoubleBuffered() const { return double_buffered_; }
  void SetDoubleBuffered(bool on);
  // Left and top of the outer window on the screen (set when it is shown).
  int ScreenLeft() const { return screen_left_; }
  int ScreenTop() const { return screen_top_; }
  void SetScreenPosition(int left, int top) { screen_left_ = left, screen_top_ = top; }

  // The close operation: the close handler (if set), then, for the main window,
  // the application's quit request. The handler runs at most once per run.
  void Close();
  std::function<void(CloseAction&)> OnClose;
  std::function<void()> OnPaint;

  const std::vector<Control*>& Controls() const { return controls_; }
  const std::vector<Timer*>& Timers() const { return timers_; }
  Control* FindControl(const std::string& name) const;

  // Backend data: the native window.
  void* peer = nullptr;

 private:
  friend class Control;
  friend class Timer;
  Application& app_;
  std::string caption_;
  int client_width_ = 0;
  int client_height_ = 0;
  bool double_buffered_ = false;
  int screen_left_ = 0;
  int screen_top_ = 0;
  std::vector<Control*> controls_;
  std::vector<Timer*> timers_;
};

// The backend behind the application object. Controls report every change so a
// real window can follow; the headless backend records instead.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void FormCreated(Form& form) = 0;
  virtual void FormDestroyed(Form& form) = 0;
  virtual void FormChanged(Form& form) = 0;
  virtual void ControlChanged(Control& control) = 0;
  virtual void TimerChanged(Timer& timer) = 0;
  // Animation playback and opening the clip.
  virtual bool AnimateOpen(Animate& animate, const std::string& resource, int& frames) = 0;
  virtual void AnimatePlay(Animate& animate, bool play) = 0;
  virtual void MemoHideCaret(Memo& memo) = 0;
  // Shows the main form (centred, activated, focus to the first focusable
  // control) and runs the message loop until the quit request is read.
  virtual void Run(Form& main_form) = 0;
  // Processes every message waiting for the program's windows, then returns.
  virtual void ProcessMessages() = 0;
  // Posts the quit request.
  virtual void PostQuit() = 0;
  // A modal box with one OK button; returns when it was dismissed.
  virtual void ShowBox(BoxKind kind, const std::string& caption, const std::string& text) = 0;
  // The full path of the program's own executable, as the system reports it.
  virtual std::string ExeName() = 0;
};

class Application {
 public:
  explicit Application(std::unique_ptr<Backend> backend);
  ~Application();

  // The one application object of the process (nullptr before and after it).
  static Application* Current();

  Backend& GetBackend() { return *backend_; }

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  std::string ExeName() { return backend_->ExeName(); }

  // The first form created becomes the main form: closing it ends the run.
  Form* MainForm() const { return main_form_; }
  void SetMainForm(Form* form) { main_form_ = form; }

  void Run();
  void ProcessMessages() { backend_->ProcessMessages(); }
  // Asks the application to end: posts the quit request once.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The platform's message dialog (error and information kinds) and the plain
  // message box with the application title as caption.
  void MessageDlg(BoxKind kind, const std::string& text);
  void ShowMessage(const std::string& text);
  // The default error box for a failure that left a handler.
  void ShowException(const std::string& message);

  // Runs an event handler the way the platform does: a failure that leaves it
  // goes to the default error box and the program goes on.
  void Dispatch(const std::function<void()>& handler);

 private:
  std::unique_ptr<Backend> backend_;
  std::string title_;
  Form* main_form_ = nullptr;
  bool terminated_ = false;
};

}  // namespace ui
