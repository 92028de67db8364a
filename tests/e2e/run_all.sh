#!/usr/bin/env bash
# The end-to-end suite: the real Updater.exe (win64) under Wine, against the
# reference update server (and nginx when it is installed), driven the way a
# player would drive it. One scenario for each phase a player can reach; all
# share one X display, one Wine prefix and one publisher folder, in which each
# scenario's installed version selects its own release.
#
# Usage: tests/e2e/run_all.sh [--update-screenshots]
#   --update-screenshots  copies the start and "Update complete!" pictures of
#                         the partial update to docs/screenshots/ when it passes
#
# Builds what it needs with scripts/build-updater.sh: the tools in
# $MORVO_BUILD_ROOT/native-release, Updater.exe in $MORVO_BUILD_ROOT/e2e-win64
# or MORVO_UPDATER_BUILD (MORVO_BUILD_ROOT defaults to build/), settings kept in
# e2e-settings there.
# The Wine prefix is kept in build/e2e-cache (MORVO_E2E_CACHE, see lib.sh). Every scenario's log and screenshot land in
# MORVO_E2E_OUT (default $MORVO_BUILD_ROOT/e2e-run, emptied first). Prints one
# line per scenario and ends with "N passed, M failed"; exits 1 when any failed.
#
# What a box says is read from Wine's message-box trace (the text each box was
# opened with); which box it is, from its window title.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
update_screenshots=0
for argument in "$@"; do
  case $argument in
    --update-screenshots) update_screenshots=1 ;;
    *)
      echo "usage: tests/e2e/run_all.sh [--update-screenshots]" >&2
      exit 2
      ;;
  esac
done

build_root=${MORVO_BUILD_ROOT:-$repo/build}
mkdir -p "$build_root"
build_root=$(cd "$build_root" && pwd)
out=${MORVO_E2E_OUT:-$build_root/e2e-run}
rm -rf "$out"
mkdir -p "$out"
suite_started=$EPOCHSECONDS

# The port is built into the updater. Something else may hold the usual one on
# a shared machine; then the next free one is built in instead.
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=18080
while port_taken "$port"; do
  port=$((port + 1))
  if ((port > 18099)); then
    echo "run_all: ports 18080 to 18099 are all taken" >&2
    exit 1
  fi
done

echo "building (log: $out/build.log)"
if ! MORVO_UPDATER_BUILD=${MORVO_UPDATER_BUILD:-$build_root/e2e-win64} MORVO_BUILD_ROOT=$build_root \
  "$repo/scripts/build-updater.sh" win64 "$build_root/e2e-settings" "127.0.0.1:$port" >"$out/build.log" 2>&1; then
  tail -n 30 "$out/build.log" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
# shellcheck source=/dev/null
source "$build_root/e2e-settings/settings.env"
publish=$TOOLS_DIR/tools/publisher/morvo-publish
server_binary=$TOOLS_DIR/tools/server/morvo-server

# shellcheck source=tests/e2e/lib.sh
source "$repo/tests/e2e/lib.sh"
e2e_use_build "$UPDATER_BUILD"

publisher=$E2E_WORK/publisher
server_log=$out/server.log
server_pid=""
nginx_state=$E2E_WORK/nginx
passed=0
failed=0
skipped=0
finished=""

start_server() {
  local credentials=$1 ready=$E2E_WORK/server.out
  : >"$ready"
  "$server_binary" --root "$publisher" --port "$port" --credentials "$credentials" --log "$server_log" >"$ready" 2>&1 &
  server_pid=$!
  local deadline=$((EPOCHSECONDS + 20))
  until grep -q '^listening on' "$ready"; do
    if ! kill -0 "$server_pid" 2>/dev/null || ((EPOCHSECONDS > deadline)); then
      echo "run_all: the update server did not start: $(cat "$ready")" >&2
      server_pid=""
      return 1
    fi
    sleep 0.05
  done
}

stop_server() {
  if [ -n "$server_pid" ]; then
    kill -CONT "$server_pid" 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}

cleanup() {
  local status=$?
  # A trap under "set -e" would stop at the first failing command.
  set +e
  if [ -z "$finished" ]; then
    echo "run_all: the suite stopped early" >&2
    echo "$passed passed, $((failed + 1)) failed"
  fi
  stop_server
  if [ -f "$nginx_state/started.pid" ]; then "$repo/tools/nginx/run-nginx.sh" stop "$nginx_state" || true; fi
  (exit "$status")
  e2e_stop_all
}
trap cleanup EXIT

# --- The publisher folder ----------------------------------------------------
# Latest version 20. Installed version selects the release:
#   12 partial update (subfolder, "!" name, replaced file)   20 up to date
#   13 manifest without END                                  14 one file tampered
#   15 second file missing (404)                             16 one large file
#   17 a new updater (the helper takes over)
#   any other: the full update with the installer first
latest=20

release() { # FROM MANIFEST_TEXT CHANGELOG_TEXT: publishes $E2E_WORK/sources/FROM
  local from=$1 source=$E2E_WORK/sources/$1
  mkdir -p "$source"
  printf '%b' "$2" >"$source.manifest"
  printf '%b' "$3" >"$source.changelog"
  "$publish" release --key "$PRIVATE_KEY" --publisher "$publisher" --to "$latest" --from "$from" \
    --manifest "$source.manifest" --files "$source" --changelog "$source.changelog"
}

make_publisher() {
  local sources=$E2E_WORK/sources
  mkdir -p "$sources/12/maps" "$sources/14/tamper" "$sources/15/missing" "$sources/16" "$sources/any/setup"

  printf 'harbour map of version 2.0\n' >"$sources/12/maps/harbour.map"
  printf 'Read me, version 2.0\r\n' >"$sources/12/read!me.txt"
  printf 'game data of version 2.0\n' >"$sources/12/game.dat"
  release 12 'VersionString: 2.0\r\nPART\r\nmaps/harbour.map\r\nread!me.txt\r\ngame.dat\r\nEND\r\n' \
    'Version 2.0\r\n- A new harbour map\r\n- Updated game data\r\n- A read-me file\r\n'

  printf 'good file\n' >"$sources/14/tamper/good.dat"
  head -c 4096 /dev/zero | tr '\0' A >"$sources/14/tamper/bad.dat"
  release 14 'VersionString: 2.0\nPART\ntamper/good.dat\ntamper/bad.dat\nEND\n' 'Version 2.0\n'

  printf 'first\n' >"$sources/15/missing/first.dat"
  printf 'second\n' >"$sources/15/missing/second.dat"
  release 15 'VersionString: 2.0\nPART\nmissing/first.dat\nmissing/second.dat\nEND\n' 'Version 2.0\n'

  # Large enough that a transfer cannot end between two looks at it.
  truncate -s 128M "$sources/16/big.bin"
  release 16 'VersionString: 2.0\nPART\nbig.bin\nEND\n' 'Version 2.0: one big file\n'

  mkdir -p "$sources/17"
  cp "$UPDATER_EXE" "$sources/17/Updater_new.exe"
  release 17 'VersionString: 2.0\nPART\nUpdater_new.exe\nEND\n' 'Version 2.0: a new updater\n'

  cp "$E2E_STANDINS/Installer.exe" "$sources/any/setup/install.exe"
  printf 'installer data\n' >"$sources/any/setup/data.cab"
  release any 'VersionString: 2.0\nFULL\nsetup/install.exe\nsetup/data.cab\nEND\n' 'Version 2.0: full installer\n'

  # Hand-made answers no release would produce.
  printf 'VersionString: 2.0\nPART\nstalled.dat\n' >"$publisher/manifest/13.txt"
  printf 'Version 2.0 (its manifest has no end)\r\n' >"$publisher/changelog/13.txt"
  # Same size, one byte changed: only the hash can tell.
  printf 'X' | dd of="$publisher/updates/tamper/bad.dat" bs=1 seek=100 conv=notrunc status=none
  rm "$publisher/updates/missing/second.dat"
}

# --- Helpers for the scenarios -------------------------------------------------
# They run in a subshell each; "check" counts a wrong result and goes on,
# e2e_fail ends the scenario.

check() { # DESCRIPTION ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then
    e2e_log "ok: $1"
  else
    e2e_log "WRONG: $1: expected '$3', got '$2'"
    failures=$((failures + 1))
  fi
}

# A fresh program folder with a space in its path, as players' folders have.
new_game() { # VERSION TEXT
  game="$E2E_WORK/$scenario/Morvo Game"
  e2e_program_folder "$game" "$1" "$2"
}

start_updater() {
  log_mark=$(wc -l <"$server_log")
  wine_mark=$(wc -l <"$E2E_WORK/wine.log" 2>/dev/null || echo 0)
  e2e_run_updater "$game"
  updater=$E2E_UPDATER_PID
  main=$(e2e_wait_window '^Morvo Updater$' 40) || e2e_fail "the updater window did not appear"
}

# Requests the server answered since start_updater, as "METHOD TARGET STATUS".
server_requests() { tail -n "+$((log_mark + 1))" "$server_log" | awk 'NF == 6 {print $3, $4, $5}'; }

wait_request() { # PATTERN TIMEOUT: waits until a logged request matches
  local deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$2")))
  until server_requests | grep -q -- "$1"; do
    (($(_e2e_now_ms) < deadline)) || e2e_fail "no request '$1' within $2 s"
    sleep 0.02
  done
}

# The texts of the boxes opened since start_updater, one a line, escaped the
# way Wine's trace writes them (\r\n for a line break).
box_texts() {
  tail -n "+$((wine_mark + 1))" "$E2E_WORK/wine.log" | sed -n 's/^.*trace:msgbox:MSGBOX_OnInit L"\(.*\)"$/\1/p'
}
last_box_text() { box_texts | tail -n 1; }

# The box among the windows titled like the main window.
wait_plain_box() { # TIMEOUT
  local ids id
  ids=$(e2e_wait_windows '^Morvo Updater$' 2 "$1") || e2e_fail "no box titled 'Morvo Updater' appeared"
  for id in $ids; do
    if [ "$id" != "$main" ]; then
      echo "$id"
      return 0
    fi
  done
  e2e_fail "two windows titled 'Morvo Updater', but none besides the main window"
}

# Answers a box with Return and waits until it has gone.
answer_box() { # WINDOW
  e2e_press_return "$1" || e2e_fail "box $1 never got the focus"
  local deadline=$(($(_e2e_now_ms) + 20000))
  while e2e_find_windows '.*' | grep -qx "$1"; do
    (($(_e2e_now_ms) < deadline)) || e2e_fail "box $1 stayed after Return"
    sleep 0.05
  done
}

wait_exists() { # PATH TIMEOUT
  local deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$2")))
  until [ -e "$1" ]; do
    (($(_e2e_now_ms) < deadline)) || e2e_fail "no $1 within $2 s"
    sleep 0.02
  done
}

shot() { # NAME: the whole screen, kept in the run folder
  e2e_screenshot "$out/$scenario-$1.png"
}

# Crops the main window (frame included) out of a screenshot.
crop_window() { # SHOT TARGET
  local x y width height
  read -r x y width height < <(e2e_window_geometry "$main")
  convert "$1" -crop "${width}x${height}+${x}+${y}" +repage "$2"
}

# A checksum of a rectangle of the main window's client area, as now on screen.
client_region_sum() { # X Y WIDTH HEIGHT
  local x y picture=$E2E_WORK/region.png
  read -r x y _ _ < <(e2e_window_geometry "$main")
  import -window root -crop "${3}x${4}+$((x + E2E_FRAME_LEFT + $1))+$((y + E2E_FRAME_TOP + $2))" "$picture"
  convert "$picture" rgb:- | md5sum | cut -d ' ' -f 1
}

# Whether a rectangle of the client area holds more than one colour.
client_region_drawn() { # X Y WIDTH HEIGHT
  local x y deviation
  read -r x y _ _ < <(e2e_window_geometry "$main")
  deviation=$(import -window root -crop "${3}x${4}+$((x + E2E_FRAME_LEFT + $1))+$((y + E2E_FRAME_TOP + $2))" \
    -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }'
}

# The OK button (400, 248, 57 x 25) shows over the flat right end of the status line.
wait_ok_button() { # TIMEOUT
  local deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$1")))
  until client_region_drawn 402 250 53 21; do
    (($(_e2e_now_ms) < deadline)) || e2e_fail "the OK button did not appear within $1 s"
    sleep 0.1
  done
}

# Whether the loading clip (180 x 27, 130 pixels into the animation control at
# 16, 272) shows another frame within TIMEOUT seconds.
animation_moves() { # TIMEOUT
  local first deadline=$(($(_e2e_now_ms) + $(_e2e_ms "$1")))
  first=$(client_region_sum 146 272 180 27)
  while (($(_e2e_now_ms) < deadline)); do
    [ "$(client_region_sum 146 272 180 27)" != "$first" ] && return 0
    sleep 0.05
  done
  return 1
}

window_size() { e2e_window_geometry "$main" | awk '{print $3 "x" $4}'; }

# The line a stand-in wrote on its start, with the working folder's trailing
# backslash (if any) dropped.
started_line() { # FILE
  sed -e 's/\r$//' -e 's/\\|/|/' "$1"
}

# Waits for the updater to end with exit code 0.
expect_exit_zero() {
  e2e_wait_exit "$updater" 30 || true
  check "exit code" "$E2E_EXIT_CODE" 0
}

# The game stand-in was started once from the program folder.
expect_game_started() {
  e2e_wait_file "$game/started.log" 20 || true
  check "Morvo.exe started once from the program folder" "$(started_line "$game/started.log" 2>/dev/null)" \
    "Morvo.exe|$(e2e_winpath "$game")|0"
}

expect_no_window_left() {
  e2e_wait_gone '^(Morvo Updater|Fehler|Informationen)$' 10 || failures=$((failures + 1))
}

expect_same_file() { # DESCRIPTION FILE EXPECTED_FILE
  if cmp -s "$2" "$3"; then e2e_log "ok: $1"; else
    e2e_log "WRONG: $1: $2 differs from $3"
    failures=$((failures + 1))
  fi
}

# Lists a folder's files (relative names, sorted) for comparisons.
folder_files() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' '); }

# --- Scenarios -------------------------------------------------------------------

scenario_start() {
  new_game 20 "2.0"
  start_updater
  shot window
  local x y width height
  read -r x y width height < <(e2e_window_geometry "$main")
  check "window size (client 473 x 313 in Wine's frame)" "${width}x${height}" "479x338"
  check "window centred" "$(awk -v x="$x" -v y="$y" -v w="$width" -v h="$height" \
    'function abs(v) { return v < 0 ? -v : v }
     BEGIN { print (abs(x - (1024 - w) / 2) <= 2 && abs(y - (768 - h) / 2) <= 2) ? "yes" : "no" }')" yes
  check "the animation plays" "$(animation_moves 3 && echo yes)" yes
  check "the title and status line are drawn" "$(client_region_drawn 0 0 473 33 && client_region_drawn 16 248 441 25 &&
    echo yes)" yes
  # The run goes on into the up-to-date box; leave it as a player would.
  local box
  box=$(e2e_wait_window '^Informationen$' 30) || e2e_fail "no up-to-date box"
  answer_box "$box"
  expect_exit_zero
}

scenario_close_early() {
  new_game 20 "2.0"
  start_updater
  e2e_click_close "$main"
  expect_exit_zero
  expect_game_started
  check "no update check" "$(server_requests | grep -c '/server/' || true)" 0
  check "no box" "$(box_texts | wc -l)" 0
  expect_no_window_left
}

scenario_no_version_library() {
  new_game 12 "1.2"
  rm "$game/VersionInfo.dll"
  log_mark=$(wc -l <"$server_log")
  wine_mark=$(wc -l <"$E2E_WORK/wine.log")
  e2e_run_updater "$game"
  updater=$E2E_UPDATER_PID
  local box
  box=$(e2e_wait_window '^Fehler$' 40) || e2e_fail "no error box"
  shot box
  check "box text" "$(last_box_text)" "Can't find version information."
  check "no main window" "$(e2e_find_windows '^Morvo Updater$' | wc -l)" 0
  answer_box "$box"
  expect_exit_zero
  check "nothing started" "$(ls "$game/started.log" 2>/dev/null)" ""
  check "no request" "$(server_requests | wc -l)" 0
  expect_no_window_left
}

scenario_up_to_date() {
  new_game 20 "2.0"
  start_updater
  local box
  box=$(e2e_wait_window '^Informationen$' 30) || e2e_fail "no information box"
  shot box
  check "box text" "$(last_box_text)" "Your version of Morvo is already up to date."
  check "only the version was asked for" "$(server_requests)" "GET /server/update.php 200"
  answer_box "$box"
  expect_exit_zero
  expect_game_started
  expect_no_window_left
}

# After a failed version request: the error box, then the plain box, then the game.
check_failed_flow() { # EXPECTED_ERROR_TEXT
  new_game 12 "1.2"
  start_updater
  local box
  box=$(e2e_wait_window '^Fehler$' 30) || e2e_fail "no error box"
  shot error
  check "error box text" "$(last_box_text)" "$1"
  answer_box "$box"
  box=$(wait_plain_box 20) || exit 1
  shot closing
  check "closing box text" "$(last_box_text)" "An error occured. The updater will close."
  answer_box "$box"
  expect_exit_zero
  expect_game_started
  check "nothing staged" "$(ls -d "$game/Update" 2>/dev/null)" ""
  expect_no_window_left
}

scenario_server_down() {
  check_failed_flow 'Error: Socket Error # 10061\r\nConnection refused.'
}

scenario_wrong_password() {
  check_failed_flow "Error: HTTP/1.1 401 Unauthorized"
  check "one request, not repeated" "$(server_requests)" "GET /server/update.php 401"
}

scenario_stalled() {
  new_game 13 "1.3"
  start_updater
  wait_request 'update.php?version=13 200' 30
  # Nothing more may happen: the window stays, without a box, until closed.
  if e2e_wait_exit "$updater" 2; then e2e_fail "the updater ended by itself"; fi
  check "no box" "$(box_texts | wc -l)" 0
  check "one window" "$(e2e_find_windows '^Morvo Updater$' | wc -l)" 1
  check "window size unchanged" "$(window_size)" "479x338"
  shot window
  e2e_click_close "$main"
  expect_exit_zero
  expect_game_started
  check "nothing downloaded" "$(server_requests | grep -c /updates/ || true)" 0
  check "nothing staged" "$(ls -d "$game/Update" 2>/dev/null)" ""
}

# Waits for a condition using shell built-ins only, a few milliseconds a
# round, so that a hold on the server lands within milliseconds of the moment.
wait_quickly() { # TIMEOUT COMMAND...
  local deadline=$((${EPOCHREALTIME/[.,]/} + $(_e2e_ms "$1") * 1000)) idle status=0
  shift
  exec {idle}<>"$E2E_WORK/idle.fifo"
  until "$@"; do
    if ((${EPOCHREALTIME/[.,]/} > deadline)); then
      status=1
      break
    fi
    read -r -t 0.005 -u "$idle" _ || true
  done
  exec {idle}>&-
  return "$status"
}

scenario_download() {
  new_game 16 "1.6"
  local staged=$game/Update/big.bin
  # shellcheck disable=SC2317  # called through wait_quickly
  answer_begun() { [ -s "$staged" ] || [ ! -e "$staged" ]; }
  start_updater
  # Holding the server still from the moment the staging folder appears
  # freezes the download for the picture; the updater has to keep its window
  # served while it waits.
  wait_quickly 40 test -d "$game/Update" || e2e_fail "no staging folder"
  kill -STOP "$server_pid"
  wait_exists "$staged" 20
  local deadline=$(($(_e2e_now_ms) + 20000))
  until [ "$(window_size)" = 479x363 ]; do
    (($(_e2e_now_ms) < deadline)) || e2e_fail "the window did not grow for the download: $(window_size)"
    sleep 0.05
  done
  # The per-file bar is polled every 500 ms; give it two polls for the picture.
  sleep 1.2
  shot downloading
  check "per-file bar shown below the overall bar" "$(client_region_drawn 16 304 441 25 && echo yes)" yes
  check "the updater still runs" "$(kill -0 "$updater" 2>/dev/null && echo yes)" yes
  # A second hold once the answer has begun (the staged file then has its
  # full size) shows the bars part-way; only the picture depends on it.
  kill -CONT "$server_pid"
  wait_quickly 20 answer_begun || true
  kill -STOP "$server_pid"
  sleep 1.2
  shot progress
  kill -CONT "$server_pid"
  wait_ok_button 60
  shot complete
  check "window back to its size" "$(window_size)" "479x338"
  expect_same_file "big file installed" "$game/big.bin" "$publisher/updates/big.bin"
  e2e_press_return "$main" || e2e_fail "the window did not get the focus back"
  expect_exit_zero
  expect_game_started
}

scenario_verification_failed() {
  new_game 14 "1.4"
  start_updater
  local box
  box=$(wait_plain_box 60) || exit 1
  shot box
  check "box text" "$(last_box_text)" "An error occured. The updater will close."
  check "both files and the statement fetched" "$(server_requests | grep /updates/ | tr '\n' ';')" \
    "GET /updates/tamper/good.dat 200;GET /updates/tamper/bad.dat 200;GET /updates/release-14.sig 200;"
  answer_box "$box"
  expect_exit_zero
  expect_game_started
  check "nothing installed" "$(ls -d "$game/tamper" "$game/Update" 2>/dev/null)" ""
  expect_no_window_left
}

# A partial update from 12 to 20 into a game folder with files of its own.
partial_update_flow() { # HOW_TO_LEAVE: click | return
  new_game 12 "1.2"
  printf 'game data of version 1.2\n' >"$game/game.dat"
  printf 'a save game\n' >"$game/save.dat"
  start_updater
  # The picture of the start for the documentation, with the clip under way;
  # the start itself is checked by scenario_start.
  animation_moves 1.5 || true
  shot start
  crop_window "$out/$scenario-start.png" "$out/$scenario-start-main.png"
  wait_ok_button 60
  shot complete
  crop_window "$out/$scenario-complete.png" "$out/$scenario-main.png"
  check "no box" "$(box_texts | wc -l)" 0
  check "window size" "$(window_size)" "479x338"
  local sources=$E2E_WORK/sources/12
  expect_same_file "new file in a new subfolder" "$game/maps/harbour.map" "$sources/maps/harbour.map"
  expect_same_file "'!' installed as a space" "$game/read me.txt" "$sources/read!me.txt"
  expect_same_file "replaced file" "$game/game.dat" "$sources/game.dat"
  check "game folder contents" "$(folder_files "$game")" \
    "Morvo.exe UpdateHelper.exe Updater.exe VersionInfo.dll game.dat maps/harbour.map read me.txt save.dat version.txt "
  check "staging folder removed" "$(ls -d "$game/Update" 2>/dev/null)" ""
  if [ "$1" = click ]; then
    e2e_click_client "$main" 428 260
  else
    e2e_press_return "$main" || e2e_fail "the window did not get the focus back"
  fi
  expect_exit_zero
  expect_game_started
  expect_no_window_left
}

scenario_complete() { partial_update_flow click; }
scenario_nginx() { partial_update_flow return; }

scenario_self_update() {
  new_game 17 "1.7"
  start_updater
  wait_ok_button 60
  shot complete
  expect_same_file "new updater installed beside the old one" "$game/Updater_new.exe" "$UPDATER_EXE"
  e2e_click_client "$main" 428 260
  expect_exit_zero
  e2e_wait_file "$game/started.log" 20 || true
  check "UpdateHelper.exe started instead of the game" "$(started_line "$game/started.log" 2>/dev/null)" \
    "UpdateHelper.exe|$(e2e_winpath "$game")|0"
}

scenario_full_update() {
  new_game 11 "1.1"
  start_updater
  e2e_wait_file "$game/Update/started.log" 60 || e2e_fail "the installer was not started"
  shot started
  check "installer started from the staging folder" "$(started_line "$game/Update/started.log")" \
    "setup--install.exe|$(e2e_winpath "$game/Update")|0"
  expect_exit_zero
  check "game not started" "$(ls "$game/started.log" 2>/dev/null)" ""
  check "staged files stay" "$(folder_files "$game/Update")" "setup--data.cab setup--install.exe started.log "
  expect_no_window_left
}

scenario_download_404() {
  new_game 15 "1.5"
  start_updater
  local box
  box=$(wait_plain_box 60) || exit 1
  shot box
  check "box text" "$(last_box_text)" "HTTP/1.1 404 Not Found."
  answer_box "$box"
  # The window stays grown, waiting to be closed.
  if e2e_wait_exit "$updater" 1; then e2e_fail "the updater ended by itself"; fi
  check "window stays grown" "$(window_size)" "479x363"
  check "first file staged, second empty" "$(folder_files "$game/Update") $(stat -c %s "$game/Update/missing--second.dat")" \
    "missing--first.dat missing--second.dat  0"
  check "nothing installed" "$(ls -d "$game/missing" 2>/dev/null)" ""
  e2e_click_close "$main"
  expect_exit_zero
  expect_game_started
  expect_no_window_left
}

# --- Running them --------------------------------------------------------------

declare -A outcome

# Ends what a failed scenario left: its programs and, through a fresh Wine
# server, any box still open.
scenario_cleanup() {
  local status=$? pid
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  if [ -n "$server_pid" ]; then kill -CONT "$server_pid" 2>/dev/null; fi
  return "$status"
}

run_scenario() { # ID DESCRIPTION FUNCTION
  local id=$1 description=$2 function=$3 started=$EPOCHSECONDS status=0 line
  (
    scenario=$id
    failures=0
    trap scenario_cleanup EXIT
    "$function"
    exit $((failures > 0 ? 1 : 0))
  ) >"$out/$id.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    line=$(printf 'PASS  %-48s %3d s' "$description" $((EPOCHSECONDS - started)))
  else
    failed=$((failed + 1))
    line=$(printf 'FAIL  %-48s %3d s  (see %s)' "$description" $((EPOCHSECONDS - started)) "$out/$id.log")
    grep -E 'WRONG|FAIL' "$out/$id.log" | sed 's/^/        /' || true
    # A fresh Wine server closes whatever the scenario left open.
    _e2e_wine "$E2E_WINESERVER" -k >/dev/null 2>&1 || true
    _e2e_wine "$E2E_WINESERVER" -w >/dev/null 2>&1 || true
    _e2e_wine "$E2E_WINESERVER" -p60 >/dev/null 2>&1 || true
  fi
  echo "$line"
  outcome[$id]=$status
}

if ! make_publisher >"$out/publisher.log" 2>&1; then
  cat "$out/publisher.log" >&2
  exit 1
fi
: >"$server_log"
e2e_start_display 2>>"$out/harness.log"
e2e_wine_prefix 2>>"$out/harness.log"
# Every box's text goes to the Wine log (see box_texts).
export WINEDEBUG=-all,+msgbox
: >"$E2E_WORK/wine.log"
mkfifo "$E2E_WORK/idle.fifo"
start_server "$SERVER_CREDENTIALS"

run_scenario start "Start: window, texts, animation" scenario_start
run_scenario close-early "Close within the first 2 seconds" scenario_close_early
run_scenario no-version-library "No version library" scenario_no_version_library
run_scenario up-to-date "Up to date" scenario_up_to_date
stop_server
run_scenario server-down "Check failed: server down" scenario_server_down
wrong_credentials=$E2E_WORK/wrong-credentials.txt
printf 'Morvo\nnot-the-password\n' >"$wrong_credentials"
start_server "$wrong_credentials"
run_scenario wrong-password "Check failed: wrong password (401)" scenario_wrong_password
stop_server
start_server "$SERVER_CREDENTIALS"
run_scenario stalled "Stalled: manifest without END" scenario_stalled
run_scenario download "Download (server held still)" scenario_download
run_scenario verification-failed "Verification failed: tampered file" scenario_verification_failed
run_scenario complete "Complete: partial update" scenario_complete
run_scenario self-update "Self-update: the helper is started" scenario_self_update
run_scenario full-update "Full update: installer started" scenario_full_update
run_scenario download-404 "Failed: 404 on the second file" scenario_download_404
stop_server
if command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ]; then
  if "$repo/tools/nginx/run-nginx.sh" start "$publisher" "$port" "$UPDATE_USER" "$UPDATE_PASSWORD_FILE" \
    "$nginx_state" >>"$out/harness.log" 2>&1; then
    # nginx keeps its own log; the scenario does not read the server's.
    run_scenario nginx "Complete: partial update from nginx" scenario_nginx
    "$repo/tools/nginx/run-nginx.sh" stop "$nginx_state" || true
  else
    failed=$((failed + 1))
    echo "FAIL  nginx did not start (see $out/harness.log)"
  fi
else
  skipped=$((skipped + 1))
  echo "SKIP  Complete: partial update from nginx (nginx is not installed)"
fi

if [ "$update_screenshots" -eq 1 ]; then
  mkdir -p "$repo/docs/screenshots"
  # Both from one run of the partial update, 1.2 to 2.0.
  if [ "${outcome[complete]:-1}" -eq 0 ]; then
    cp "$out/complete-start-main.png" "$repo/docs/screenshots/start.png"
    cp "$out/complete-main.png" "$repo/docs/screenshots/complete.png"
    echo "updated docs/screenshots/start.png and complete.png"
  fi
fi

finished=yes
echo "screenshots and logs: $out ($((EPOCHSECONDS - suite_started)) s in all)"
if [ "$skipped" -eq 0 ]; then echo "$passed passed, $failed failed"; else echo "$passed passed, $failed failed, $skipped skipped"; fi
[ "$failed" -eq 0 ]
