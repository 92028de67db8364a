// Creation of the window from its stored settings, start-up, painting and the
// close rule's hand-over.
#include "window/update_form.h"

#include "engine/run_state.h"
#include "platform/files.h"

TUpdateForm* UpdateForm = nullptr;

namespace {

ui::Font LabelFont(int height, bool bold = false) { return ui::Font{"Tahoma", height, bold}; }

void SetUpLabel(ui::Label& label, const std::string& caption, int font_height) {
  label.SetCaption(caption);
  label.SetFont(LabelFont(font_height));
  label.SetCenterVertically(true);
}

using VersionIntFunction = int32_t (*)();
using VersionTextFunction = const char* (*)();

}  // namespace

TUpdateForm::TUpdateForm(ui::Application& app, const engine::ServerSettings& settings)
    : ui::Form(app, "UpdateForm"),
      settings_(settings),
      ProgressBar1(*this, "ProgressBar1", {16, 272, 441, 25}),
      Animate1(*this, "Animate1", {16, 272, 441, 27}),
      Label1(*this, "Label1", {0, 0, 473, 33}),
      Label2(*this, "Label2", {16, 248, 441, 25}),
      Label3(*this, "Label3", {8, 48, 113, 25}),
      Label4(*this, "Label4", {8, 72, 113, 25}),
      CurVersion(*this, "CurVersion", {128, 48, 57, 25}),
      NewVersion(*this, "NewVersion", {128, 72, 57, 25}),
      Label5(*this, "Label5", {8, 112, 81, 17}),
      Memo1(*this, "Memo1", {8, 136, 457, 105}),
      Timer1(*this, "Timer1"),
      ProgressBar2(*this, "ProgressBar2", {16, 304, 441, 25}),
      BitBtn1(*this, "BitBtn1", {400, 248, 57, 25}),
      XPManifest1(this, "XPManifest1"),
      Timer2(*this, "Timer2"),
      IdHTTP1(settings.UpdateUser, settings.UpdatePassword),
      IdAntiFreeze1(IdHTTP1) {
  UpdateForm = this;

  // The stored settings, in the order they are applied.
  SetCaption("Morvo Updater");
  SetClientSize(473, 313);
  Label1.SetAlign(ui::Align::Top);
  Label1.SetCaption("Morvo Updater");
  Label1.SetFont(LabelFont(24, true));
  SetUpLabel(Label2, "Connecting to server...", 16);
  Label2.SetTransparent(true);
  SetUpLabel(Label3, "Your Version:", 16);
  SetUpLabel(Label4, "Latest Version:", 16);
  SetUpLabel(CurVersion, "", 16);
  SetUpLabel(NewVersion, "", 16);
  SetUpLabel(Label5, "Changelog:", 13);
  ProgressBar1.SetTabOrder(0);
  Animate1.SetTabOrder(1);
  Animate1.SetStopFrame(24);
  Memo1.SetText("Loading...");
  Memo1.SetTabOrder(2);
  Timer1.SetEnabled(false);
  Timer1.SetInterval(500);
  Timer1.OnTimer = [this] { Timer1Timer(); };
  ProgressBar2.SetVisible(false);
  ProgressBar2.SetTabOrder(3);
  BitBtn1.SetVisible(false);
  BitBtn1.SetTabOrder(4);
  BitBtn1.OnClick = [this] { BitBtn1Click(); };
  Timer2.SetInterval(2000);
  Timer2.OnTimer = [this] { Timer2Timer(); };
  Timer2.SetEnabled(true);  // counting starts now, before the window is shown
  OnPaint = [this] { FormPaint(); };
  OnClose = [this](ui::CloseAction& action) { FormClose(action); };

  FormCreate();
}

TUpdateForm::~TUpdateForm() {
  if (UpdateForm == this) UpdateForm = nullptr;
}

void TUpdateForm::FormCreate() {
  engine::AppDir = engine::ExtractFilePath(App().ExeName());
  engine::SelfUpdate = false;
  SetDoubleBuffered(true);
  Animate1.OpenResource("Loading");
  Animate1.SetActive(true);

  bool version_read = false;
  if (auto library = platform::Library::Load(engine::AppDir, "VersionInfo.dll")) {
    auto version_text = reinterpret_cast<VersionTextFunction>(library->Symbol("GetVersionPChar"));
    auto version_int = reinterpret_cast<VersionIntFunction>(library->Symbol("GetVersionInt"));
    // A library without both functions cannot tell the version: it counts as missing.
    if (version_text && version_int) {
      engine::CurrentVersion = version_int();
      const char* text = version_text();
      CurVersion.SetCaption(text ? std::string(text) : std::string());
      version_read = true;
    }
  }  // the library is unloaded here, after its text was copied
  if (version_read) return;

  // The box runs its own message loop, where Timer2 would still tick: the check
  // must not start while it is open.
  Timer2.SetEnabled(false);
  App().MessageDlg(ui::BoxKind::Error, "Can't find version information.");
  App().Terminate();
}

void TUpdateForm::FormPaint() { Memo1.HideCaret(); }

void TUpdateForm::BitBtn1Click() { Close(); }

void TUpdateForm::FormClose(ui::CloseAction&) {
  if (downloading_) {
    // Stop the transfer first; DownloadAndInstall removes the partial file and
    // then hands over, so the game never starts while we still write.
    cancel_requested_ = true;
    IdHTTP1.Cancel();
    return;
  }
  StartHandOver();
}

void TUpdateForm::StartHandOver() {
  const std::string program = engine::AppDir + (engine::SelfUpdate ? "UpdateHelper.exe" : "Morvo.exe");
  platform::ShellStart(program, engine::AppDir);
}
