// The Windows backend: one top-level window per form, a child window for every
// control except labels (drawn on the form's own surface), system timers, the
// system's message boxes and message loop. Geometry stays in design units in the
// ui objects and is scaled here, at the boundary, when the screen is not 96 dpi.
#include "platform/avi_clip.h"
#include "platform/ui_win32.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ui {
namespace {

constexpr char kFormClass[] = "MorvoUpdaterForm";
constexpr int kDesignTextHeight = 13;  // Tahoma 11 px at 96 dpi
constexpr int kFirstControlId = 100;

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

struct GdiDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiDeleter>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiDeleter>;

struct ImageListDeleter {
  void operator()(HIMAGELIST list) const { ImageList_Destroy(list); }
};
using ImageListHandle = std::unique_ptr<std::remove_pointer_t<HIMAGELIST>, ImageListDeleter>;

// A memory DC with one bitmap selected into it, restored and freed on scope exit.
class MemoryCanvas {
 public:
  MemoryCanvas(HDC reference, int width, int height)
      : dc_(CreateCompatibleDC(reference)),
        bitmap_(CreateCompatibleBitmap(reference, std::max(width, 1), std::max(height, 1))),
        old_(SelectObject(dc_, bitmap_.get())) {}
  // Wraps an existing bitmap (read access, e.g. to copy glyphs out of it).
  MemoryCanvas(HDC reference, HBITMAP bitmap) : dc_(CreateCompatibleDC(reference)), old_(SelectObject(dc_, bitmap)) {}
  ~MemoryCanvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;
  HDC Dc() const { return dc_; }
  // Hands the drawn bitmap over; it must leave the DC first.
  HBITMAP TakeBitmap() {
    SelectObject(dc_, old_);
    return bitmap_.release();
  }

 private:
  HDC dc_;
  BitmapHandle bitmap_;
  HGDIOBJ old_;
};

class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ~ScreenDc() { ReleaseDC(nullptr, dc_); }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  ~SelectedObject() { SelectObject(dc_, old_); }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// The edit control breaks lines only at CR LF; server texts may use bare LF or CR.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Design units (96 dpi, text height 13) to screen pixels.
struct Scale {
  int numerator = 1;
  int denominator = 1;
  int operator()(int value) const { return numerator == denominator ? value : MulDiv(value, numerator, denominator); }
};

// At another pixel density the form font is first scaled by the density; only
// when that changes its text height does the whole layout scale, by the ratio
// of the new text height to the design one.
Scale ScreenScale() {
  ScreenDc screen;
  const int dpi = GetDeviceCaps(screen.Get(), LOGPIXELSY);
  if (dpi == 96 || dpi <= 0) return {};
  LOGFONTA font{};
  font.lfHeight = -MulDiv(11, dpi, 96);
  font.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(font.lfFaceName, "Tahoma");
  FontHandle handle(CreateFontIndirectA(&font));
  if (!handle) return {};
  TEXTMETRICA metrics{};
  {
    SelectedObject selected(screen.Get(), handle.get());
    if (!GetTextMetricsA(screen.Get(), &metrics)) return {};
  }
  if (metrics.tmHeight == kDesignTextHeight || metrics.tmHeight <= 0) return {};
  return {static_cast<int>(metrics.tmHeight), kDesignTextHeight};
}

// What the screen currently shows of one control, so only changes are sent.
struct ControlWindow {
  HWND window = nullptr;
  HFONT font = nullptr;
  RECT area{};  // labels: the area last drawn
  bool visible = false;
  bool text_set = false;
  std::string text;
  int32_t min = 0;
  int32_t max = 100;
  int32_t position = 0;
};

struct FormWindow {
  Form* form = nullptr;
  HWND window = nullptr;  // null once the run has destroyed it: later changes are not shown
  std::string caption;
  HWND last_focus = nullptr;
  std::map<const Control*, ControlWindow> controls;
};

bool Windowed(const Control& control) { return control.Kind() != ControlKind::Label; }

bool Focusable(const Control& control) {
  return control.Kind() == ControlKind::Memo || control.Kind() == ControlKind::BitBtn;
}

class Win32Backend final : public Backend {
 public:
  Win32Backend();
  ~Win32Backend() override;
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  void FormCreated(Form& form) override;
  void FormDestroyed(Form& form) override;
  void FormChanged(Form& form) override;
  void ControlChanged(Control& control) override;
  void TimerChanged(Timer& timer) override;
  bool AnimateOpen(Animate& animate, const std::string& resource, int& frames) override;
  void AnimatePlay(Animate& animate, bool play) override;
  void MemoHideCaret(Memo& memo) override;
  void Run(Form& main_form) override;
  void ProcessMessages() override;
  void PostQuit() override { PostQuitMessage(0); }
  void ShowBox(BoxKind kind, const std::string& caption, const std::string& text) override;
  std::string ExeName() override;

 private:
  static LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleFormMessage(FormWindow& record, UINT message, WPARAM wparam, LPARAM lparam);

  FormWindow* Record(const Form& form);
  FormWindow* RecordOfWindow(HWND window);
  HFONT FontFor(const Font& font);
  RECT ScaledRect(const FormWindow& record, const Control& control) const;
  HWND EnsureWindow(FormWindow& record, Control& control);
  HWND CreateControlWindow(FormWindow& record, Control& control);
  void Restack(FormWindow& record);
  void Sync(FormWindow& record, Control& control);
  void SyncLabel(FormWindow& record, ControlWindow& state, Label& label);
  void ApplyClientSize(FormWindow& record);
  void ApplyCaption(FormWindow& record);
  void Paint(FormWindow& record);
  void PaintSurface(FormWindow& record, HDC dc, const RECT& client);
  void FocusFirstControl(FormWindow& record);
  void DestroyFormWindow(FormWindow& record);
  HIMAGELIST OkGlyphs();

  // Dialog keys of a form, then the usual translation and dispatch.
  void Deliver(MSG& message);
  bool HandleDialogKey(const MSG& message);

  Scale scale_;
  ATOM form_class_ = 0;
  std::map<const Form*, std::unique_ptr<FormWindow>> forms_;
  std::map<std::tuple<std::string, int, bool>, FontHandle> fonts_;
  ImageListHandle ok_glyphs_;
  bool ok_glyphs_loaded_ = false;
  UINT_PTR next_timer_id_ = 1;
  int next_control_id_ = kFirstControlId;
};

Win32Backend::Win32Backend() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  scale_ = ScreenScale();

  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = FormProcedure;
  window_class.hInstance = Instance();
  window_class.hIcon = static_cast<HICON>(LoadImageA(Instance(), "MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                     GetSystemMetrics(SM_CYICON), LR_SHARED));
  window_class.hIconSm = static_cast<HICON>(LoadImageA(Instance(), "MAINICON", IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (!window_class.hIcon) window_class.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = kFormClass;
  form_class_ = RegisterClassExA(&window_class);
}

Win32Backend::~Win32Backend() {
  for (auto& [form, record] : forms_) DestroyFormWindow(*record);
  forms_.clear();
  if (form_class_) UnregisterClassA(kFormClass, Instance());
}

FormWindow* Win32Backend::Record(const Form& form) {
  auto found = forms_.find(&form);
  return found == forms_.end() ? nullptr : found->second.get();
}

FormWindow* Win32Backend::RecordOfWindow(HWND window) {
  if (!window) return nullptr;
  HWND root = GetAncestor(window, GA_ROOT);
  for (auto& [form, record] : forms_)
    if (record->window && record->window == root) return record.get();
  return nullptr;
}

HFONT Win32Backend::FontFor(const Font& font) {
  auto key = std::make_tuple(font.name, font.height, font.bold);
  auto found = fonts_.find(key);
  if (found != fonts_.end()) return found->second.get();
  LOGFONTA description{};
  description.lfHeight = -scale_(font.height);  // negative: character height, not cell height
  description.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  description.lfCharSet = DEFAULT_CHARSET;
  description.lfOutPrecision = OUT_DEFAULT_PRECIS;
  description.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  description.lfQuality = DEFAULT_QUALITY;
  description.lfPitchAndFamily = DEFAULT_PITCH;
  lstrcpynA(description.lfFaceName, font.name.c_str(), LF_FACESIZE);
  HFONT handle = CreateFontIndirectA(&description);
  fonts_.emplace(key, FontHandle(handle));
  return handle;
}

RECT Win32Backend::ScaledRect(const FormWindow& record, const Control& control) const {
  const Bounds& bounds = control.GetBounds();
  if (control.Kind() == ControlKind::Label && static_cast<const Label&>(control).GetAlign() == Align::Top) {
    RECT client{};
    GetClientRect(record.window, &client);
    return RECT{0, 0, client.right, scale_(bounds.height)};
  }
  const int left = scale_(bounds.left);
  const int top = scale_(bounds.top);
  return RECT{left, top, left + scale_(bounds.width), top + scale_(bounds.height)};
}

// ---- Forms ----

void Win32Backend::FormCreated(Form& form) {
  auto record = std::make_unique<FormWindow>();
  record->form = &form;
  FormWindow& created = *record;
  forms_[&form] = std::move(record);
  created.caption = form.Caption();
  // Created hidden: timers may run before the form is shown.
  created.window = CreateWindowExA(0, kFormClass, form.Caption().c_str(),
                                   WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                   CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, Instance(), &form);
  form.peer = created.window;
  ApplyClientSize(created);
}

void Win32Backend::FormDestroyed(Form& form) {
  auto found = forms_.find(&form);
  if (found == forms_.end()) return;
  // The controls are gone by now (they are members of the derived form): the
  // window must not reach them while it is torn down.
  DestroyFormWindow(*found->second);
  forms_.erase(found);
}

void Win32Backend::DestroyFormWindow(FormWindow& record) {
  if (record.window) {
    SetWindowLongPtrA(record.window, GWLP_USERDATA, 0);
    DestroyWindow(record.window);
  }
  record.window = nullptr;
  record.controls.clear();
}

void Win32Backend::FormChanged(Form& form) {
  FormWindow* record = Record(form);
  if (!record || !record->window) return;
  ApplyCaption(*record);
  ApplyClientSize(*record);
  InvalidateRect(record->window, nullptr, FALSE);
}

void Win32Backend::ApplyCaption(FormWindow& record) {
  if (record.caption == record.form->Caption()) return;
  record.caption = record.form->Caption();
  SetWindowTextA(record.window, record.caption.c_str());
}

// Resizes the outer window so the client area has the form's size; the top-left
// corner stays where it is (the window does not re-centre when it grows).
void Win32Backend::ApplyClientSize(FormWindow& record) {
  const int width = scale_(record.form->ClientWidth());
  const int height = scale_(record.form->ClientHeight());
  if (width <= 0 || height <= 0) return;
  RECT client{};
  GetClientRect(record.window, &client);
  if (client.right == width && client.bottom == height) return;
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(record.window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(record.window, GWL_EXSTYLE)));
  const UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(record.window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top, flags);
  // Some frames differ from what AdjustWindowRectEx predicts: correct by the rest.
  GetClientRect(record.window, &client);
  if (client.right != width || client.bottom != height) {
    RECT window_rect{};
    GetWindowRect(record.window, &window_rect);
    SetWindowPos(record.window, nullptr, 0, 0, window_rect.right - window_rect.left + width - client.right,
                 window_rect.bottom - window_rect.top + height - client.bottom, flags);
  }
}

// ---- Controls ----

void Win32Backend::ControlChanged(Control& control) {
  FormWindow* record = Record(*control.Owner());
  if (!record || !record->window) return;
  Sync(*record, control);
}

HWND Win32Backend::EnsureWindow(FormWindow& record, Control& control) {
  ControlWindow& state = record.controls[&control];
  if (!state.window && Windowed(control) && record.window) {
    state.window = CreateControlWindow(record, control);
    control.peer = state.window;
    Restack(record);
  }
  return state.window;
}

HWND Win32Backend::CreateControlWindow(FormWindow& record, Control& control) {
  const char* window_class = nullptr;
  const char* text = "";
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD extended_style = 0;
  switch (control.Kind()) {
    case ControlKind::ProgressBar:
      window_class = PROGRESS_CLASSA;
      break;
    case ControlKind::Animate:
      // No ACS_TIMER: the control plays on a thread of its own, so the clip moves
      // while our thread is busy.
      window_class = ANIMATE_CLASSA;
      style |= ACS_CENTER | ACS_TRANSPARENT;
      break;
    case ControlKind::Memo:
      // No ES_AUTOHSCROLL and no horizontal bar: lines wrap at the box's width.
      window_class = "EDIT";
      style |= WS_TABSTOP | WS_VSCROLL | ES_LEFT | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL;
      extended_style = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::BitBtn:
      window_class = "BUTTON";
      text = static_cast<BitBtn&>(control).Caption().c_str();
      style |= WS_TABSTOP | BS_DEFPUSHBUTTON;
      break;
    case ControlKind::Label:
      return nullptr;
  }
  if (control.Visible()) style |= WS_VISIBLE;
  const RECT area = ScaledRect(record, control);
  HWND window = CreateWindowExA(extended_style, window_class, text, style, area.left, area.top,
                                area.right - area.left, area.bottom - area.top, record.window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(next_control_id_++)), Instance(),
                                nullptr);
  if (!window) return nullptr;
  ControlWindow& state = record.controls[&control];
  state.area = area;
  state.visible = control.Visible();
  if (control.Kind() == ControlKind::Memo) SendMessageA(window, EM_SETLIMITTEXT, 0, 0);  // changelogs may be long
  if (control.Kind() == ControlKind::BitBtn) {
    if (HIMAGELIST glyphs = OkGlyphs()) {
      BUTTON_IMAGELIST image{};
      image.himl = glyphs;
      image.margin = RECT{scale_(4), 0, 0, 0};
      image.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
      SendMessageA(window, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&image));
    }
  }
  return window;
}

// The button's glyphs: "OKGLYPH" and, when present, "OKGLYPH_DISABLED", magenta
// where the face shows through. A button takes one image for every state, or
// six: normal, hot, pressed, disabled, defaulted, stylus-hot.
HIMAGELIST Win32Backend::OkGlyphs() {
  if (ok_glyphs_loaded_) return ok_glyphs_.get();
  ok_glyphs_loaded_ = true;
  BitmapHandle normal(static_cast<HBITMAP>(LoadImageA(Instance(), "OKGLYPH", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  if (!normal) return nullptr;
  BitmapHandle disabled(
      static_cast<HBITMAP>(LoadImageA(Instance(), "OKGLYPH_DISABLED", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  BITMAP info{};
  if (!GetObjectA(normal.get(), sizeof(info), &info) || info.bmHeight <= 0 || info.bmWidth <= 0) return nullptr;
  const int width = info.bmWidth;
  const int height = info.bmHeight;
  const int states = disabled ? 6 : 1;
  ScreenDc screen;
  MemoryCanvas strip(screen.Get(), width * states, height);
  {
    MemoryCanvas normal_canvas(screen.Get(), normal.get());
    for (int state = 0; state < states; ++state)
      BitBlt(strip.Dc(), state * width, 0, width, height, normal_canvas.Dc(), 0, 0, SRCCOPY);
  }
  if (disabled) {
    MemoryCanvas disabled_canvas(screen.Get(), disabled.get());
    BitBlt(strip.Dc(), 3 * width, 0, width, height, disabled_canvas.Dc(), 0, 0, SRCCOPY);
  }
  BitmapHandle images(strip.TakeBitmap());
  ImageListHandle list(ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, states, 0));
  if (!list || ImageList_AddMasked(list.get(), images.get(), RGB(255, 0, 255)) < 0) return nullptr;
  ok_glyphs_ = std::move(list);
  return ok_glyphs_.get();
}

// Windows lie above the labels by nature; among them a later control lies above
// an earlier one, whatever order the windows were made in.
void Win32Backend::Restack(FormWindow& record) {
  for (Control* control : record.form->Controls()) {
    auto found = record.controls.find(control);
    if (found == record.controls.end() || !found->second.window) continue;
    SetWindowPos(found->second.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void Win32Backend::Sync(FormWindow& record, Control& control) {
  if (control.Kind() == ControlKind::Label) {
    SyncLabel(record, record.controls[&control], static_cast<Label&>(control));
    return;
  }
  HWND window = EnsureWindow(record, control);
  if (!window) return;
  ControlWindow& state = record.controls[&control];

  HFONT font = FontFor(control.GetFont());
  if (font != state.font) {
    state.font = font;
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  const RECT area = ScaledRect(record, control);
  if (!EqualRect(&area, &state.area)) {
    state.area = area;
    SetWindowPos(window, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  switch (control.Kind()) {
    case ControlKind::ProgressBar: {
      auto& bar = static_cast<ProgressBar&>(control);
      if (bar.Min() != state.min || bar.Max() != state.max) {
        state.min = bar.Min();
        state.max = bar.Max();
        SendMessageA(window, PBM_SETRANGE32, static_cast<WPARAM>(bar.Min()), static_cast<LPARAM>(bar.Max()));
      }
      if (bar.Position() != state.position) {
        state.position = bar.Position();
        SendMessageA(window, PBM_SETPOS, static_cast<WPARAM>(bar.Position()), 0);
      }
      break;
    }
    case ControlKind::Memo: {
      auto& memo = static_cast<Memo&>(control);
      // Setting the same text again would scroll the box back to the top.
      if (!state.text_set || state.text != memo.Text()) {
        state.text_set = true;
        state.text = memo.Text();
        SetWindowTextA(window, WithCrLf(memo.Text()).c_str());
      }
      break;
    }
    default:
      break;
  }
  if (control.Visible() != state.visible) {
    state.visible = control.Visible();
    const bool had_focus = GetFocus() == window;
    ShowWindow(window, state.visible ? SW_SHOWNA : SW_HIDE);
    if (had_focus && !state.visible) FocusFirstControl(record);
  }
}

void Win32Backend::SyncLabel(FormWindow& record, ControlWindow& state, Label& label) {
  // Only the label's own area is repainted, before and after the change.
  if (state.visible) InvalidateRect(record.window, &state.area, FALSE);
  state.visible = label.Visible();
  state.area = ScaledRect(record, label);
  if (state.visible) InvalidateRect(record.window, &state.area, FALSE);
}

bool Win32Backend::AnimateOpen(Animate& animate, const std::string& resource, int& frames) {
  FormWindow* record = Record(*animate.Owner());
  if (!record) return false;
  HWND window = EnsureWindow(*record, animate);
  if (!window) return false;
  HRSRC found = FindResourceA(Instance(), resource.c_str(), "AVI");  // names compare without case
  HGLOBAL loaded = found ? LoadResource(Instance(), found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  const int count = platform::AviFrameCount(static_cast<const unsigned char*>(data), SizeofResource(Instance(), found));
  if (count <= 0) return false;
  if (!SendMessageA(window, ACM_OPENA, reinterpret_cast<WPARAM>(Instance()),
                    reinterpret_cast<LPARAM>(resource.c_str())))
    return false;
  frames = count;
  return true;
}

void Win32Backend::AnimatePlay(Animate& animate, bool play) {
  FormWindow* record = Record(*animate.Owner());
  if (!record) return;
  HWND window = EnsureWindow(*record, animate);
  if (!window) return;
  if (play) {
    // The library counts frames from 1, the control from 0; -1 repeats without end.
    const int from = std::max(animate.StartFrame() - 1, 0);
    const int to = animate.StopFrame() > 0 ? animate.StopFrame() - 1 : 0xFFFF;
    SendMessageA(window, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(from, to));
  } else {
    SendMessageA(window, ACM_STOP, 0, 0);
    SendMessageA(window, ACM_PLAY, 1, MAKELPARAM(0, 0));  // seek: show the first frame again
  }
}

void Win32Backend::MemoHideCaret(Memo& memo) {
  if (memo.peer) HideCaret(static_cast<HWND>(memo.peer));
}

// ---- Timers ----

void Win32Backend::TimerChanged(Timer& timer) {
  FormWindow* record = Record(*timer.Owner());
  if (!record || !record->window) return;
  if (timer.Enabled() && timer.Interval() > 0) {
    if (!timer.peer) timer.peer = next_timer_id_++;
    SetTimer(record->window, timer.peer, timer.Interval(), nullptr);  // an armed id starts afresh
  } else if (timer.peer) {
    KillTimer(record->window, timer.peer);
  }
}

// ---- Painting ----

void Win32Backend::Paint(FormWindow& record) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(record.window, &paint);
  RECT client{};
  GetClientRect(record.window, &client);
  if (record.form->DoubleBuffered()) {
    MemoryCanvas buffer(dc, client.right, client.bottom);
    PaintSurface(record, buffer.Dc(), client);
    const RECT& dirty = paint.rcPaint;
    BitBlt(dc, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top, buffer.Dc(), dirty.left,
           dirty.top, SRCCOPY);
  } else {
    PaintSurface(record, dc, client);
  }
  EndPaint(record.window, &paint);
}

void Win32Backend::PaintSurface(FormWindow& record, HDC dc, const RECT& client) {
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  Form& form = *record.form;
  if (form.OnPaint) form.App().Dispatch(form.OnPaint);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  for (Control* control : form.Controls()) {
    if (control->Kind() != ControlKind::Label || !control->Visible()) continue;
    const auto& label = static_cast<const Label&>(*control);
    RECT area = ScaledRect(record, label);
    if (!label.Transparent()) FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    SelectedObject font(dc, FontFor(label.GetFont()));
    // Without DT_NOCLIP the text is cut off at the label's right edge.
    const UINT format = DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | (label.CenterVertically() ? DT_VCENTER : DT_TOP);
    DrawTextA(dc, label.Caption().c_str(), static_cast<int>(label.Caption().size()), &area, format);
  }
}

// ---- Focus and messages ----

void Win32Backend::FocusFirstControl(FormWindow& record) {
  std::vector<Control*> candidates;
  for (Control* control : record.form->Controls())
    if (Focusable(*control) && control->Visible() && control->peer) candidates.push_back(control);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Control* a, const Control* b) { return a->TabOrder() < b->TabOrder(); });
  SetFocus(candidates.empty() ? record.window : static_cast<HWND>(candidates.front()->peer));
}

LRESULT CALLBACK Win32Backend::FormProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (form) {
    auto& backend = static_cast<Win32Backend&>(form->App().GetBackend());
    if (FormWindow* record = backend.Record(*form); record && record->window == window)
      return backend.HandleFormMessage(*record, message, wparam, lparam);
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

LRESULT Win32Backend::HandleFormMessage(FormWindow& record, UINT message, WPARAM wparam, LPARAM lparam) {
  Form& form = *record.form;
  switch (message) {
    case WM_PAINT:
      Paint(record);
      return 0;
    case WM_ERASEBKGND:
      if (form.DoubleBuffered()) return 1;  // the paint covers everything at once
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      // A read-only edit asks for the static colours; the changelog keeps the
      // window colours.
      for (Control* control : form.Controls()) {
        if (control->Kind() != ControlKind::Memo || control->peer != reinterpret_cast<void*>(lparam)) continue;
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_TIMER: {
      // Nothing runs after the quit request: the loop reads it before any tick.
      if (form.App().Terminated()) return 0;
      for (Timer* timer : form.Timers()) {
        if (timer->peer != wparam) continue;
        if (timer->Enabled() && timer->OnTimer) form.App().Dispatch(timer->OnTimer);
        break;
      }
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && lparam) {
        for (Control* control : form.Controls()) {
          if (control->Kind() != ControlKind::BitBtn || control->peer != reinterpret_cast<void*>(lparam)) continue;
          if (control->Visible()) static_cast<BitBtn*>(control)->Click();
          break;
        }
      }
      return 0;
    case WM_CLOSE:
      // The close rule, not the default destruction: the window stays until the
      // loop has read the quit request.
      form.Close();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(record.window, focus)) record.last_focus = focus;
      } else if (!HIWORD(wparam)) {  // not while minimised
        HWND focus = record.last_focus;
        if (focus && IsWindow(focus) && IsWindowVisible(focus) && IsWindowEnabled(focus))
          SetFocus(focus);
        else
          FocusFirstControl(record);
      }
      return 0;
    case WM_MOVE: {
      if (IsIconic(record.window)) break;
      RECT outer{};
      GetWindowRect(record.window, &outer);
      form.SetScreenPosition(outer.left, outer.top);
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(record.window, message, wparam, lparam);
}

// Tab, Enter and Esc are decided here: a multi-line edit would otherwise keep
// Tab, and turn Esc into a close of the form.
bool Win32Backend::HandleDialogKey(const MSG& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_CHAR) return false;
  if (message.wParam != VK_TAB && message.wParam != VK_RETURN && message.wParam != VK_ESCAPE) return false;
  FormWindow* record = RecordOfWindow(message.hwnd);
  if (!record) return false;
  if (message.message == WM_CHAR) return true;  // the key was handled at its key-down
  if (GetKeyState(VK_MENU) < 0) return false;
  switch (message.wParam) {
    case VK_TAB: {
      if (GetKeyState(VK_CONTROL) < 0) return false;
      const bool backwards = GetKeyState(VK_SHIFT) < 0;
      HWND next = GetNextDlgTabItem(record->window, GetFocus(), backwards);
      if (next) SetFocus(next);
      return true;
    }
    case VK_RETURN:
      // Enter presses the default button while it can be seen.
      for (Control* control : record->form->Controls()) {
        if (control->Kind() != ControlKind::BitBtn || !control->Visible() || !control->peer) continue;
        if (!IsWindowEnabled(static_cast<HWND>(control->peer))) continue;
        static_cast<BitBtn*>(control)->Click();
        break;
      }
      return true;
    default:
      return true;  // Esc: the form has no cancel button
  }
}

void Win32Backend::Deliver(MSG& message) {
  if (HandleDialogKey(message)) return;
  if (FormWindow* record = RecordOfWindow(message.hwnd); record && IsDialogMessageA(record->window, &message))
    return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

void Win32Backend::Run(Form& main_form) {
  FormWindow* record = Record(main_form);
  if (!record || !record->window) return;
  ApplyCaption(*record);
  ApplyClientSize(*record);
  for (Control* control : main_form.Controls()) Sync(*record, *control);
  Restack(*record);

  // Centred on the screen by the outer size.
  RECT outer{};
  GetWindowRect(record->window, &outer);
  const int left = (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2;
  SetWindowPos(record->window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  main_form.SetScreenPosition(left, top);
  ShowWindow(record->window, SW_SHOW);
  SetForegroundWindow(record->window);
  SetActiveWindow(record->window);
  FocusFirstControl(*record);
  UpdateWindow(record->window);

  Application& app = main_form.App();
  MSG message{};
  while (!app.Terminated()) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    Deliver(message);
  }

  // The windows go now; the form objects follow when the program unwinds.
  for (auto& [form, form_record] : forms_) {
    for (Control* control : form_record->form->Controls()) control->peer = nullptr;
    form_record->form->peer = nullptr;
    DestroyFormWindow(*form_record);
  }
}

void Win32Backend::ProcessMessages() {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));  // leave it for the main loop
      return;
    }
    Deliver(message);
  }
}

// ---- Boxes and the program's path ----

void Win32Backend::ShowBox(BoxKind kind, const std::string& caption, const std::string& text) {
  UINT flags = MB_OK | MB_SETFOREGROUND;
  switch (kind) {
    case BoxKind::Error:
    case BoxKind::Default:
      flags |= MB_ICONERROR;
      break;
    case BoxKind::Information:
      flags |= MB_ICONINFORMATION;
      break;
    case BoxKind::Plain:
      break;
  }
  // Owned by the visible main window, which is then disabled while its messages
  // (paint, timers) are still served by the box's loop.
  HWND owner = nullptr;
  if (Application* app = Application::Current(); app && app->MainForm()) {
    HWND main_window = static_cast<HWND>(app->MainForm()->peer);
    if (main_window && IsWindowVisible(main_window)) owner = main_window;
  }
  MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
}

std::string Win32Backend::ExeName() {
  std::vector<char> buffer(MAX_PATH);
  // A path longer than the buffer comes back cut off and filling it: try larger.
  while (buffer.size() <= 32768 * 2) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data(), buffer.size());
}

}  // namespace

std::unique_ptr<Backend> MakeWin32Backend() { return std::make_unique<Win32Backend>(); }

}  // namespace ui
