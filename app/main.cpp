// The program Updater: sets the application's title, creates the window and
// runs the message loop. Exit code 0 whatever happened.
#include <windows.h>

#include "engine/settings.h"
#include "platform/ui_win32.h"
#include "window/update_form.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Libraries load from the program's folder and the system's, never the current folder.
  SetDllDirectoryA("");
  ui::Application application(ui::MakeWin32Backend());
  application.SetTitle("Morvo Updater");
  {
    TUpdateForm form(application, engine::BuiltInSettings());
    application.Run();
  }
  return 0;
}
