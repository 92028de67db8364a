#!/usr/bin/env bash
# The demo, in one command on a fresh Debian machine:
#
#   scripts/demo.sh
#
# Installs the packages, builds the tools and a win64 Updater.exe for a local
# update server (127.0.0.1:8080), lays out a game folder at version 1.2 (12),
# publishes the signed partial update 13 (a new file in a new subfolder, a name
# with a space, a replaced file), starts the reference update server and runs
# the real updater under Wine, twice: the first run updates, the second finds
# the game up to date. Then it prints what changed in the game folder.
#
# With DISPLAY set (and reachable) the updater shows there and waits for you:
# press OK at "Update complete!" and at the box of the second run. Without one
# (or with MORVO_DEMO_HEADLESS=1) it runs on a private Xvfb, answers for you and
# saves screenshots. Everything lands in $MORVO_BUILD_ROOT/demo (default
# build/demo), made anew on each run; the server password and signing key stay
# in build/demo-settings, Updater.exe is built in build/demo-win64.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=8080

say() { printf '\n== %s\n' "$*"; }
fail() {
  echo "demo: $*" >&2
  exit 1
}

say "Packages"
"$repo/scripts/setup.sh"

build_root=${MORVO_BUILD_ROOT:-$repo/build}
mkdir -p "$build_root"
build_root=$(cd "$build_root" && pwd)
demo=$build_root/demo
rm -rf "$demo"
mkdir -p "$demo/screenshots"

say "Building the tools and Updater.exe for 127.0.0.1:$port (a few minutes the first time)"
MORVO_UPDATER_BUILD=$build_root/demo-win64 MORVO_BUILD_ROOT=$build_root \
  "$repo/scripts/build-updater.sh" win64 "$build_root/demo-settings" "127.0.0.1:$port"
# shellcheck source=/dev/null
source "$build_root/demo-settings/settings.env"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  fail "port $port is taken, and this Updater.exe is built to ask 127.0.0.1:$port; stop what listens there"
fi

# shellcheck source=tests/e2e/lib.sh
source "$repo/tests/e2e/lib.sh"
e2e_use_build "$UPDATER_BUILD"

server_pid=""
cleanup() {
  local status=$?
  # A trap under "set -e" would stop at the first failing command.
  set +e
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  (exit "$status")
  e2e_stop_all
}
trap cleanup EXIT

headless=1
if [ -n "${DISPLAY:-}" ] && [ "${MORVO_DEMO_HEADLESS:-0}" != 1 ] && xdpyinfo >/dev/null 2>&1; then headless=0; fi

say "The game folder at version 1.2"
game=$demo/Morvo
e2e_program_folder "$game" 12 "1.2"
printf 'Game data of version 1.2\n' >"$game/game.dat"
mkdir -p "$game/saves"
printf 'A save game\n' >"$game/saves/slot1.sav"
(cd "$game" && find . -type f | sed 's|^\./|  |' | LC_ALL=C sort)

say "Publishing update 13 (partial) into $demo/publisher"
release=$demo/release-13
mkdir -p "$release/files/maps"
printf 'The harbour map, new in 1.3\n' >"$release/files/maps/harbour.map"
printf 'Morvo 1.3: read me\r\n' >"$release/files/read!me.txt"
printf 'Game data of version 1.3\n' >"$release/files/game.dat"
# The stand-in VersionInfo.dll reads its version from version.txt, so the
# update brings a new one, as a real update brings a new version library.
printf '13\n1.3\n' >"$release/files/version.txt"
printf 'VersionString: 1.3\r\nPART\r\nmaps/harbour.map\r\nread!me.txt\r\ngame.dat\r\nversion.txt\r\nEND\r\n' \
  >"$release/manifest.txt"
printf 'Version 1.3\r\n- New map: the harbour\r\n- A read-me file\r\n- Updated game data\r\n' >"$release/changelog.txt"
"$TOOLS_DIR/tools/publisher/morvo-publish" release --key "$PRIVATE_KEY" --publisher "$demo/publisher" \
  --to 13 --from 12 --manifest "$release/manifest.txt" --files "$release/files" --changelog "$release/changelog.txt"
"$TOOLS_DIR/tools/publisher/morvo-publish" verify --publisher "$demo/publisher" --key-public "$PUBLIC_KEY" --installed 12

say "Starting the update server on 127.0.0.1:$port"
"$TOOLS_DIR/tools/server/morvo-server" --root "$demo/publisher" --port "$port" --credentials "$SERVER_CREDENTIALS" \
  --log "$demo/server.log" >"$demo/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  grep -q '^listening on' "$demo/server.out" && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server did not start: $(cat "$demo/server.out")"
  sleep 0.05
done
grep -q '^listening on' "$demo/server.out" || fail "the server did not report listening within 10 s"
cat "$demo/server.out"

if [ "$headless" -eq 1 ]; then
  e2e_start_display
  echo "no display of yours: running on Xvfb $DISPLAY, screenshots go to $demo/screenshots"
fi
say "Preparing Wine (about a minute the first time)"
e2e_wine_prefix
# Box texts appear in Wine's log, so the demo can tell what each box said.
export WINEDEBUG=-all,+msgbox
wine_log=$E2E_WORK/wine.log
: >"$wine_log"
box_texts() { sed -n 's/^.*trace:msgbox:MSGBOX_OnInit L"\(.*\)"$/\1/p' "$wine_log"; }

# Whether a rectangle of the window's client area holds more than one colour:
# the OK button over the flat end of the status line.
client_region_drawn() { # WINDOW X Y WIDTH HEIGHT
  local x y deviation
  read -r x y _ _ < <(e2e_window_geometry "$1")
  deviation=$(import -window root -crop "${4}x${5}+$((x + E2E_FRAME_LEFT + $2))+$((y + E2E_FRAME_TOP + $3))" \
    -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }'
}
window_shot() { # WINDOW NAME: the window (and any box over it)
  local x y width height
  read -r x y width height < <(e2e_window_geometry "$1")
  import -window root -crop "${width}x${height}+${x}+${y}" "$demo/screenshots/$2.png"
}
snapshot() { (cd "$game" && find . -type f ! -name started.log -exec sha256sum {} + | sed 's|  \./|  |' | LC_ALL=C sort -k 2); }

before=$(snapshot)
say "First run: the updater finds version 13"
e2e_run_updater "$game"
updater=$E2E_UPDATER_PID
if [ "$headless" -eq 1 ]; then
  main=$(e2e_wait_window '^Morvo Updater$' 60) || fail "the updater window did not appear"
  window_shot "$main" 1-start
  deadline=$((EPOCHSECONDS + 120))
  until client_region_drawn "$main" 402 250 53 21; do
    ((EPOCHSECONDS < deadline)) || fail "no \"Update complete!\" within 2 minutes (see $demo/server.log)"
    kill -0 "$updater" 2>/dev/null || fail "the updater ended early"
    sleep 0.2
  done
  window_shot "$main" 2-complete
  echo "\"Update complete!\" shown; pressing OK"
  e2e_click_client "$main" 428 260
else
  echo "Watch the updater on your display; press OK when it says \"Update complete!\"."
fi
e2e_wait_exit "$updater" 3600 || fail "the updater ended with exit code $E2E_EXIT_CODE"
after=$(snapshot)

say "What changed in the game folder"
# Lines are "<sha256>  <name>"; names may hold spaces.
awk 'NR == FNR { old[substr($0, 67)] = substr($0, 1, 64); next }
     { name = substr($0, 67); seen[name] = 1
       if (!(name in old)) print "  added:   " name
       else if (old[name] != substr($0, 1, 64)) print "  changed: " name }
     END { for (name in old) if (!(name in seen)) print "  removed: " name }' <(echo "$before") <(echo "$after")
if [ -d "$game/Update" ]; then echo "  (the staging folder Update is still there)"; fi
e2e_wait_file "$game/started.log" 20 || true
echo "programs started by the updater (name|working folder|arguments):"
sed 's/^/  /' "$game/started.log" 2>/dev/null || echo "  none"
[ "$(box_texts | wc -l)" -eq 0 ] || { echo "boxes shown:"; box_texts | sed 's/^/  /'; }

say "Second run: the game is up to date now"
: >"$wine_log"
e2e_run_updater "$game"
updater=$E2E_UPDATER_PID
if [ "$headless" -eq 1 ]; then
  main=$(e2e_wait_window '^Morvo Updater$' 60) || fail "the updater window did not appear"
  box=$(e2e_wait_window '^Informationen$' 60) || fail "no information box (boxes: $(box_texts | tr '\n' ';'))"
  window_shot "$main" 3-up-to-date
  e2e_press_return "$box" || fail "the box never got the focus"
else
  echo "Press OK on the box."
fi
e2e_wait_exit "$updater" 3600 || fail "the updater ended with exit code $E2E_EXIT_CODE"
echo "the box said: $(box_texts | paste -sd ";")"
[ "$(box_texts)" = "Your version of Morvo is already up to date." ] || fail "expected the up-to-date box"
e2e_wait_file "$game/started.log" 20 || true
echo "Morvo.exe started again: $(tail -n 1 "$game/started.log")"

say "Done"
echo "game folder:    $game"
echo "server log:     $demo/server.log"
if [ "$headless" -eq 1 ]; then echo "screenshots:    $demo/screenshots ($(cd "$demo/screenshots" && echo *.png))"; fi
