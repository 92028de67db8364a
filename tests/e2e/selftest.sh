#!/usr/bin/env bash
# Proves the end-to-end harness without the updater: a program folder, a
# stand-in started through Wine, and a scratch GUI program whose message box,
# close button and push button are driven the way the scenarios drive the
# updater.
#
# Usage: tests/e2e/selftest.sh WIN64_BUILD_DIR [SCREENSHOT_DIR]
#   WIN64_BUILD_DIR holds standins/ (build target "standins" of the win64 preset).
#   SCREENSHOT_DIR receives box.png (default: the scratch folder).
set -euo pipefail

build=${1:?usage: selftest.sh WIN64_BUILD_DIR [SCREENSHOT_DIR]}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
trap e2e_stop_all EXIT

export E2E_STANDINS
E2E_STANDINS=$(cd "$build" && pwd)/standins
unset UPDATER_EXE
shots=${2:-$E2E_WORK}
mkdir -p "$shots"

# A scratch program, built outside the repository: "box" shows the error box
# the updater shows without its version library; "window" shows a window with
# a default OK button at the left given by the second argument and tells by
# its exit code how it was left.
probe_dir=$E2E_WORK/probe
mkdir -p "$probe_dir"
cat >"$probe_dir/probe.cpp" <<'EOF'
#include <windows.h>
#include <cstdlib>
#include <cstring>

enum { kClosedByButton = 10, kClosedWithoutSysCommand = 11, kOkClicked = 12 };
static bool close_command_seen = false;

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) close_command_seen = true;
      break;
    case WM_CLOSE:
      PostQuitMessage(close_command_seen ? kClosedByButton : kClosedWithoutSysCommand);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) PostQuitMessage(kOkClicked);
      return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "box") == 0) {
    MessageBoxA(nullptr, "Can't find version information.", "Fehler", MB_ICONERROR | MB_OK);
    return 0;
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = "SelftestWindow";
  RegisterClassA(&window_class);
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, 473, 313};
  AdjustWindowRect(&frame, style, FALSE);
  const int left = argc > 2 ? std::atoi(argv[2]) : 200;
  HWND window = CreateWindowA("SelftestWindow", "Selftest Window", style, left, 150, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  CreateWindowA("BUTTON", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 400, 248, 57, 25, window,
                reinterpret_cast<HMENU>(IDOK), instance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
EOF
x86_64-w64-mingw32-g++-posix -O1 -Wall -Wextra -static -mwindows "$probe_dir/probe.cpp" -o "$probe_dir/probe.exe"

e2e_start_display
e2e_wine_prefix

failures=0
check() {
  if [ "$2" = "$3" ]; then
    e2e_log "ok: $1"
  else
    e2e_log "WRONG: $1: expected '$3', got '$2'"
    failures=$((failures + 1))
  fi
}

# The program folder, with a space in its path as players' folders often have.
game="$E2E_WORK/Program Files/Morvo"
e2e_program_folder "$game" 12 "1.2"
check "version file" "$(cat "$game/version.txt")" $'12\n1.2'
for name in VersionInfo.dll Morvo.exe UpdateHelper.exe; do
  [ -f "$game/$name" ] || e2e_fail "$name missing from the program folder"
done

# The game stand-in notes its start beside itself with the Windows working folder.
mkdir -p "$E2E_WORK/elsewhere"
e2e_run_exe "$E2E_WORK/elsewhere" "$game/Morvo.exe" one two
e2e_wait_exit "$E2E_LAST_PID" 20 || true
check "Morvo.exe exit code" "$E2E_EXIT_CODE" 0
e2e_wait_file "$game/started.log" 5 || true
check "started.log" "$(cat "$game/started.log" 2>/dev/null)" "Morvo.exe|$(e2e_winpath "$E2E_WORK/elsewhere")|2"

# The error box: found by its caption, seen, closed with Return.
e2e_run_exe "$E2E_WORK/elsewhere" "$probe_dir/probe.exe" box
box_pid=$E2E_LAST_PID
if box=$(e2e_wait_window '^Fehler$' 20); then
  e2e_screenshot "$shots/box.png"
  check "box geometry is on screen" "$(e2e_window_geometry "$box" | awk '{print ($3 > 100 && $4 > 50)}')" 1
  e2e_press_return "$box"
  e2e_wait_gone '^Fehler$' 10 || failures=$((failures + 1))
else
  failures=$((failures + 1))
fi
e2e_wait_exit "$box_pid" 10 || true
check "box program exit code" "$E2E_EXIT_CODE" 0

# Two windows of the same title side by side: both are found, and a click on
# one's close button or on a point of its client area reaches that one alone.
# Wine turns the close button into SC_CLOSE, then WM_CLOSE.
e2e_run_exe "$E2E_WORK/elsewhere" "$probe_dir/probe.exe" window 20
left_pid=$E2E_LAST_PID
e2e_run_exe "$E2E_WORK/elsewhere" "$probe_dir/probe.exe" window 520
right_pid=$E2E_LAST_PID
if windows=$(e2e_wait_windows '^Selftest Window$' 2 20); then
  for window in $windows; do
    read -r x _ width height < <(e2e_window_geometry "$window")
    check "window size with Wine's frame" "$width $height" "479 338"
    if [ "$x" -lt 500 ]; then e2e_click_close "$window"; else e2e_click_client "$window" 428 260; fi
  done
else
  failures=$((failures + 1))
fi
e2e_wait_exit "$left_pid" 10 || true
check "left window closed by its close button" "$E2E_EXIT_CODE" 10
e2e_wait_exit "$right_pid" 10 || true
check "right window left by its OK button" "$E2E_EXIT_CODE" 12

if [ "$failures" -ne 0 ]; then e2e_fail "$failures check(s) failed"; fi
e2e_log "selftest passed"
