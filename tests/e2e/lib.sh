# shellcheck shell=bash
# End-to-end harness: runs the Windows updater under 64-bit Wine on a private X
# display and drives it the way a person would. Source it from a bash script:
#
#   source tests/e2e/lib.sh
#   trap e2e_stop_all EXIT
#   e2e_use_build build/win64          # UPDATER_EXE and E2E_STANDINS
#   e2e_start_display                  # exports DISPLAY
#   e2e_wine_prefix                    # exports WINEPREFIX and friends
#   e2e_program_folder "$E2E_WORK/game" 12 "1.2"
#   e2e_run_updater "$E2E_WORK/game"   # sets E2E_UPDATER_PID
#   window=$(e2e_wait_window '^Morvo Updater$' 10)
#   ...
#
# Settings from the environment:
#   UPDATER_EXE      the Updater.exe to test (win64 build)
#   E2E_STANDINS     folder of the win64 stand-ins (default: standins beside
#                    UPDATER_EXE)
#   MORVO_E2E_CACHE  where the Wine prefix is kept between runs (default:
#                    build/e2e-cache of this repository)
#   MORVO_E2E_KEEP   1: keep the scratch folder E2E_WORK even after a passing run
#
# Timeouts are seconds and may have a fraction ("2.5"). Window searches use
# xdotool's regular expressions, which ignore case.

E2E_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_WINE=/usr/lib/wine/wine64
E2E_WINESERVER=/usr/lib/wine/wineserver
# Wine's own frame, measured: the client area starts 3 pixels right of and 22
# pixels below the window's corner; the close button's centre sits 13 pixels
# left of the right edge, 11 below the top.
E2E_FRAME_LEFT=3
E2E_FRAME_TOP=22
E2E_CLOSE_FROM_RIGHT=13
E2E_CLOSE_FROM_TOP=11

E2E_WORK=$(mktemp -d /tmp/morvo-e2e.XXXXXX)
E2E_XVFB_PID=""
E2E_UPDATER_PID=""
E2E_LAST_PID=""
E2E_EXIT_CODE=""
E2E_PIDS=()
E2E_PREFIX_READY=""

e2e_log() { printf '[e2e %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

e2e_fail() {
  e2e_log "FAIL: $*"
  exit 1
}

# Milliseconds since the epoch, and a timeout ("2", "0.5") in milliseconds.
_e2e_now_ms() {
  local now=${EPOCHREALTIME/[.,]/}
  echo $((now / 1000))
}
_e2e_ms() {
  local whole=${1%%.*} fraction=""
  [[ $1 == *.* ]] && fraction=${1#*.}
  fraction=${fraction}000
  echo $((10#${whole:-0} * 1000 + 10#${fraction:0:3}))
}

# e2e_use_build DIR: tests the Updater.exe and stand-ins of the win64 build DIR.
e2e_use_build() {
  local build
  build=$(cd "$1" && pwd) || e2e_fail "no build folder $1"
  export UPDATER_EXE=$build/Updater.exe
  export E2E_STANDINS=$build/standins
}

_e2e_standins() {
  local folder=${E2E_STANDINS:-}
  if [ -z "$folder" ] && [ -n "${UPDATER_EXE:-}" ]; then folder=$(dirname "$UPDATER_EXE")/standins; fi
  [ -f "$folder/VersionInfo.dll" ] || e2e_fail "no stand-ins in '${folder}' (set E2E_STANDINS or UPDATER_EXE)"
  echo "$folder"
}

# e2e_start_display: starts Xvfb on a display number nobody uses and exports
# DISPLAY. Xvfb itself picks the number (-displayfd) and reports it once it
# accepts connections, so nothing races.
e2e_start_display() {
  [ -z "$E2E_XVFB_PID" ] || e2e_fail "the display is already started"
  local number_file=$E2E_WORK/display
  : >"$number_file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >"$E2E_WORK/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  local deadline=$(($(_e2e_now_ms) + 10000))
  until [ -s "$number_file" ]; do
    kill -0 "$E2E_XVFB_PID" 2>/dev/null || e2e_fail "Xvfb did not start: $(cat "$E2E_WORK/xvfb.log")"
    (($(_e2e_now_ms) < deadline)) || e2e_fail "Xvfb reported no display number"
    sleep 0.05
  done
  DISPLAY=":$(head -n 1 "$number_file")"
  export DISPLAY
  e2e_log "display $DISPLAY (Xvfb pid $E2E_XVFB_PID)"
}

# e2e_wine_prefix: exports WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES for the
# cached prefix, making it on first use (about 15 s). The prefix is locked for
# the rest of the script, so scripts that share the cache run one after another
# instead of sharing one wineserver and its desktop.
e2e_wine_prefix() {
  local cache=${MORVO_E2E_CACHE:-$E2E_REPO/build/e2e-cache}
  local stamp=.morvo-e2e-ready-2
  mkdir -p "$cache" || e2e_fail "cannot make $cache"
  export WINEPREFIX=$cache/wineprefix
  export WINEDEBUG=-all
  # No Mono or Gecko install prompts; no menu entries written into $HOME.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  exec {E2E_LOCK_FD}>"$cache/wineprefix.lock"
  if ! flock -n "$E2E_LOCK_FD"; then
    e2e_log "waiting for another run to release $WINEPREFIX"
    flock -w 1800 "$E2E_LOCK_FD" || e2e_fail "the Wine prefix stayed locked"
  fi
  E2E_PREFIX_READY=1
  # A server left over from an aborted run would still draw on its old display.
  _e2e_wine "$E2E_WINESERVER" -k >/dev/null 2>&1 || true
  _e2e_wine "$E2E_WINESERVER" -w >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/$stamp" ]; then
    e2e_log "making the Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    {
      _e2e_wine "$E2E_WINE" wineboot -i &&
        _e2e_wine "$E2E_WINESERVER" -w &&
        # Without a window manager Wine draws a caption only for unmanaged windows.
        _e2e_wine "$E2E_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f &&
        # A crash must end the process, not wait behind Wine's crash dialog.
        _e2e_wine "$E2E_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
        _e2e_wine "$E2E_WINESERVER" -w &&
        # Debian keeps Wine's own Tahoma and Marlett (caption buttons) where
        # wine64 alone does not look; the prefix's font folder always counts.
        { cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true; }
    } >"$E2E_WORK/wineboot.log" 2>&1 || e2e_fail "making the Wine prefix failed: $(tail -n 20 "$E2E_WORK/wineboot.log")"
    touch "$WINEPREFIX/$stamp"
  fi
  # Kept alive so each program starts in well under a second; it also goes away
  # by itself a minute after the last program if the script dies.
  _e2e_wine "$E2E_WINESERVER" -p60 || e2e_fail "wineserver did not start"
  # The first program also brings up Wine's services (several seconds); do it
  # here so the program under test starts as fast as later ones. The query
  # also proves the prefix has its caption setting.
  _e2e_wine "$E2E_WINE" reg query 'HKCU\Software\Wine\X11 Driver' /v Managed 2>/dev/null | grep -q 'Managed.*N' ||
    e2e_fail "the Wine prefix lacks its X11 setting; remove $WINEPREFIX to make it again"
}

# Runs a Wine command without the prefix lock: a server or desktop process that
# outlived this script would otherwise keep the prefix locked.
_e2e_wine() { "$@" {E2E_LOCK_FD}>&-; }

# e2e_winpath PATH: the Windows path under which Wine programs see a Linux path.
e2e_winpath() {
  local path
  path=$(realpath -m "$1")
  echo "Z:${path//\//\\}"
}

# e2e_write_version DIR NUMBER TEXT [null]: the version the stand-in library in
# DIR reports; "null" makes GetVersionPChar return a null pointer.
e2e_write_version() {
  local dir=$1 number=$2 text=$3
  printf '%s\n%s\n' "$number" "$text" >"$dir/version.txt"
  if [ "${4:-}" = null ]; then echo null >>"$dir/version.txt"; fi
}

# e2e_program_folder DIR VERSION TEXT: a fresh program folder with Updater.exe
# (when UPDATER_EXE is set), VersionInfo.dll reporting VERSION and TEXT,
# Morvo.exe and UpdateHelper.exe. For the variant without GetVersionInt copy
# "$E2E_STANDINS/VersionInfoNoInt.dll" over DIR/VersionInfo.dll afterwards.
e2e_program_folder() {
  local dir=$1 version=$2 text=$3 standins
  standins=$(_e2e_standins) || exit 1
  if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then e2e_fail "program folder $dir is not empty"; fi
  mkdir -p "$dir" || e2e_fail "cannot make $dir"
  if [ -n "${UPDATER_EXE:-}" ]; then
    cp "$UPDATER_EXE" "$dir/Updater.exe" || e2e_fail "cannot copy $UPDATER_EXE"
  fi
  cp "$standins/VersionInfo.dll" "$standins/Morvo.exe" "$standins/UpdateHelper.exe" "$dir/" ||
    e2e_fail "cannot copy the stand-ins"
  e2e_write_version "$dir" "$version" "$text"
}

# e2e_run_exe CWD EXE [ARG...]: starts a Windows program in the background with
# the Linux folder CWD as its working folder. Sets E2E_LAST_PID, the pid of the
# wine64 process, whose exit code is the program's.
e2e_run_exe() {
  local cwd=$1 exe=$2
  shift 2
  [ -n "${WINEPREFIX:-}" ] || e2e_fail "call e2e_wine_prefix first"
  [ -f "$exe" ] || e2e_fail "no program $exe"
  (cd "$cwd" && exec "$E2E_WINE" "$exe" "$@" {E2E_LOCK_FD}>&-) >>"$E2E_WORK/wine.log" 2>&1 &
  E2E_LAST_PID=$!
  E2E_PIDS+=("$E2E_LAST_PID")
  e2e_log "started $(basename "$exe") (pid $E2E_LAST_PID)"
}

# e2e_run_updater DIR: starts DIR/Updater.exe (copied there from UPDATER_EXE)
# from a working folder outside DIR, so a run proves the updater finds its
# folder by itself. Sets E2E_UPDATER_PID.
e2e_run_updater() {
  local dir
  dir=$(cd "$1" && pwd) || e2e_fail "no program folder $1"
  [ -f "$dir/Updater.exe" ] || e2e_fail "no Updater.exe in $dir (set UPDATER_EXE before e2e_program_folder)"
  mkdir -p "$E2E_WORK/elsewhere"
  e2e_run_exe "$E2E_WORK/elsewhere" "$dir/Updater.exe"
  # shellcheck disable=SC2034  # read by the scenarios
  E2E_UPDATER_PID=$E2E_LAST_PID
}

# e2e_find_windows REGEX: ids of the visible windows whose title matches; none
# is not an error.
e2e_find_windows() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null || true
}

# e2e_wait_windows REGEX COUNT TIMEOUT: waits until at least COUNT visible
# windows' titles match and prints their ids, one a line. The main window and a
# plain message box share the title "Morvo Updater"; COUNT 2 waits for the box.
e2e_wait_windows() {
  local regex=$1 count=$2 deadline ids
  deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$3")))
  while :; do
    ids=$(e2e_find_windows "$regex")
    if [ -n "$ids" ] && (($(wc -l <<<"$ids") >= count)); then
      echo "$ids"
      return 0
    fi
    if (($(_e2e_now_ms) >= deadline)); then
      e2e_log "not $count window(s) '$regex' within $3 s; visible: $(e2e_list_windows | tr '\n' ';')"
      return 1
    fi
    sleep 0.05
  done
}

# e2e_wait_window REGEX TIMEOUT: waits until a visible window's title matches
# and prints its id (the first one found).
e2e_wait_window() {
  local ids
  ids=$(e2e_wait_windows "$1" 1 "$2") || return 1
  echo "${ids%%$'\n'*}"
}

# e2e_wait_gone REGEX TIMEOUT: waits until no visible window's title matches.
e2e_wait_gone() {
  local regex=$1 deadline
  deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$2")))
  while [ -n "$(e2e_find_windows "$regex")" ]; do
    if (($(_e2e_now_ms) >= deadline)); then
      e2e_log "window '$regex' still there after $2 s"
      return 1
    fi
    sleep 0.05
  done
}

# e2e_list_windows: "id<TAB>title" for every visible window, for messages.
e2e_list_windows() {
  local id
  for id in $(e2e_find_windows '.*'); do
    printf '%s\t%s\n' "$id" "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# e2e_window_geometry WINDOW: prints "X Y WIDTH HEIGHT" of the whole window,
# Wine's frame included (a 473 x 313 client area gives 479 x 338).
e2e_window_geometry() {
  local X Y WIDTH HEIGHT WINDOW SCREEN geometry
  geometry=$(xdotool getwindowgeometry --shell "$1") || return 1
  eval "$geometry"
  echo "$X $Y $WIDTH $HEIGHT"
}

# e2e_wait_focus WINDOW TIMEOUT: waits until WINDOW has the keyboard focus.
# Wine gives a new window the focus a little after it becomes visible.
e2e_wait_focus() {
  local deadline
  deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$2")))
  until [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; do
    if (($(_e2e_now_ms) >= deadline)); then
      e2e_log "window $1 got no focus within $2 s"
      return 1
    fi
    sleep 0.05
  done
}

# e2e_press_key KEY [WINDOW]: one key press for the window that has the focus,
# after waiting (5 s at most) for WINDOW to have it when WINDOW is given. Keys
# are not sent to a window (key --window): Wine then also fired the main
# window's default button.
e2e_press_key() {
  if [ -n "${2:-}" ]; then e2e_wait_focus "$2" 5 || return 1; fi
  xdotool key "$1"
}
e2e_press_return() { e2e_press_key Return "${1:-}"; }
e2e_press_escape() { e2e_press_key Escape "${1:-}"; }

# e2e_click_client WINDOW X Y: a left click at X, Y of WINDOW's client area.
e2e_click_client() {
  xdotool mousemove --window "$1" $(($2 + E2E_FRAME_LEFT)) $(($3 + E2E_FRAME_TOP)) click 1
}

# e2e_click_close WINDOW: clicks the close button of Wine's caption, as a person
# would. Wine turns the click into SC_CLOSE and then WM_CLOSE, so the program
# sees a real close. (xdotool windowclose destroys the X window behind Wine's
# back, windowkill ends the process, and windowactivate needs a window manager.)
e2e_click_close() {
  # shellcheck disable=SC2034  # WINDOW and SCREEN come with xdotool's --shell output
  local X Y WIDTH HEIGHT WINDOW SCREEN geometry
  geometry=$(xdotool getwindowgeometry --shell "$1") || e2e_fail "no window $1"
  eval "$geometry"
  xdotool mousemove --window "$1" $((WIDTH - E2E_CLOSE_FROM_RIGHT)) "$E2E_CLOSE_FROM_TOP" click 1
}

# e2e_screenshot FILE: the whole screen as a PNG.
e2e_screenshot() { import -window root "$1"; }

# e2e_wait_exit PID TIMEOUT: waits for a program started by e2e_run_exe or
# e2e_run_updater to end. Returns its exit code and also stores it in
# E2E_EXIT_CODE; after the timeout returns 124 with E2E_EXIT_CODE=timeout and
# leaves the program running.
e2e_wait_exit() {
  local pid=$1 deadline state
  deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$2")))
  while kill -0 "$pid" 2>/dev/null; do
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || state=""
    [ "$state" = Z ] && break
    if (($(_e2e_now_ms) >= deadline)); then
      e2e_log "pid $pid still running after $2 s"
      E2E_EXIT_CODE=timeout
      return 124
    fi
    sleep 0.05
  done
  E2E_EXIT_CODE=0
  wait "$pid" || E2E_EXIT_CODE=$?
  return "$E2E_EXIT_CODE"
}

# e2e_wait_file FILE TIMEOUT: waits until FILE exists and is not empty.
e2e_wait_file() {
  local deadline
  deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$2")))
  until [ -s "$1" ]; do
    if (($(_e2e_now_ms) >= deadline)); then
      e2e_log "no file $1 after $2 s"
      return 1
    fi
    sleep 0.05
  done
}

# e2e_stop_all: ends every program this script started, the Wine server of the
# prefix and Xvfb; meant for "trap e2e_stop_all EXIT". The scratch folder
# E2E_WORK is removed after a passing run and kept (and named) after a failing
# one or with MORVO_E2E_KEEP=1. Safe to call more than once.
e2e_stop_all() {
  local status=$? pid options=$-
  # Runs from a trap in scripts with "set -e": no failure here may cut it short.
  set +e
  for pid in "${E2E_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  E2E_PIDS=()
  if [ -n "$E2E_PREFIX_READY" ]; then
    _e2e_wine "$E2E_WINESERVER" -k >/dev/null 2>&1
    _e2e_wine "$E2E_WINESERVER" -w >/dev/null 2>&1
    exec {E2E_LOCK_FD}>&-
    E2E_PREFIX_READY=""
  fi
  if [ -n "$E2E_XVFB_PID" ]; then
    kill "$E2E_XVFB_PID" 2>/dev/null
    wait "$E2E_XVFB_PID" 2>/dev/null
    E2E_XVFB_PID=""
  fi
  if [ -d "$E2E_WORK" ]; then
    if [ "$status" -ne 0 ] || [ "${MORVO_E2E_KEEP:-0}" = 1 ]; then
      e2e_log "kept $E2E_WORK"
    else
      rm -rf "$E2E_WORK"
    fi
  fi
  [[ $options == *e* ]] && set -e
  return "$status"
}
