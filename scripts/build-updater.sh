#!/usr/bin/env bash
# Builds Updater.exe for one update server, with the publisher's settings kept
# in a folder of their own:
#
#   scripts/build-updater.sh PRESET SETTINGS_DIR HOST[:PORT]
#
#   PRESET        win64 or win32 (CMakePresets.json)
#   SETTINGS_DIR  made on first use and kept: the signing key pair, the server
#                 password (10 letters and digits) and settings.env
#   HOST[:PORT]   the update server the updater talks to
#
# settings.env (for "source") names UPDATE_HOST, UPDATE_USER,
# UPDATE_PASSWORD_FILE, SERVER_CREDENTIALS (user and password, the form
# morvo-server reads), PRIVATE_KEY, PUBLIC_KEY, TOOLS_DIR (native morvo-publish,
# morvo-server and stand-ins) and UPDATER_BUILD (the folder of Updater.exe and
# its stand-ins). The password is never printed; it travels to CMake in an
# initial-cache file only its owner can read, removed after configuring.
#
# Build folders lie under MORVO_BUILD_ROOT (default: build/ of this repository):
# native-release/ for the tools, PRESET/ for the updater unless
# MORVO_UPDATER_BUILD names another folder (the tests and the demo keep theirs
# apart, so that a publisher's own build/win64 never ends up with test
# settings). A second run with the same settings only checks that everything
# is up to date.
set -euo pipefail

fail() {
  echo "build-updater: $*" >&2
  exit 1
}

[ $# -eq 3 ] || fail "usage: scripts/build-updater.sh win64|win32 SETTINGS_DIR HOST[:PORT]"
preset=$1 settings_arg=$2 host=$3
case $preset in
  win64 | win32) ;;
  *) fail "unknown preset '$preset' (win64 or win32)" ;;
esac
[[ $host =~ ^[A-Za-z0-9.-]+(:[0-9]{1,5})?$ ]] || fail "'$host' is not HOST or HOST:PORT"

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$settings_arg" "${MORVO_BUILD_ROOT:-$repo/build}"
settings=$(cd "$settings_arg" && pwd)
build_root=$(cd "${MORVO_BUILD_ROOT:-$repo/build}" && pwd)
tools=$build_root/native-release
mkdir -p "${MORVO_UPDATER_BUILD:-$build_root/$preset}"
updater_build=$(cd "${MORVO_UPDATER_BUILD:-$build_root/$preset}" && pwd)
publish=$tools/tools/publisher/morvo-publish
user=Morvo

# Presets are read from the working folder.
cd "$repo"

# The native tools: the key pair comes from morvo-publish, and the tests need
# the server and stand-ins of the same tree. Ninja makes this a quick check
# when nothing changed.
if [ ! -f "$tools/CMakeCache.txt" ]; then
  echo "build-updater: configuring the native tools in $tools"
  cmake --preset native-release -B "$tools" >"$settings/native-configure.log" 2>&1 ||
    fail "configuring the native tools failed: $(tail -n 20 "$settings/native-configure.log")"
fi
cmake --build "$tools" --target morvo-publish morvo-server standins >"$settings/native-build.log" 2>&1 ||
  fail "building the native tools failed: $(tail -n 30 "$settings/native-build.log")"

old_umask=$(umask)
umask 077

# The key pair: made once. Losing the private key means no installed updater
# accepts another release, so an existing one is never replaced.
private_key=$settings/signing-key.pem
if [ ! -f "$private_key" ]; then
  echo "build-updater: making the signing key $private_key"
  "$publish" keygen --out "$private_key" >/dev/null 2>"$settings/keygen.log" ||
    fail "making the key failed: $(cat "$settings/keygen.log")"
fi
public_key=$("$publish" pubkey --key "$private_key") || fail "cannot read the public key of $private_key"
printf '%s\n' "$public_key" >"$settings/public-key.txt"

# The server password: 10 letters and digits with at least one of each kind.
password_file=$settings/update-password.txt
password_ok() { [[ ${#1} -eq 10 && $1 =~ [A-Z] && $1 =~ [a-z] && $1 =~ [0-9] && ! $1 =~ [^A-Za-z0-9] ]]; }
password=""
[ -f "$password_file" ] && password=$(head -n 1 "$password_file")
if ! password_ok "$password"; then
  echo "build-updater: making a new server password in $password_file"
  until password_ok "$password"; do
    random=$(head -c 256 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
    password=${random:0:10}
  done
  printf '%s\n' "$password" >"$password_file"
fi
chmod 600 "$password_file"
credentials=$settings/server-credentials.txt
printf '%s\n%s\n' "$user" "$password" >"$credentials"

cat >"$settings/settings.env" <<EOF
# Written by scripts/build-updater.sh; the password itself lies in UPDATE_PASSWORD_FILE.
UPDATE_HOST='$host'
UPDATE_USER='$user'
UPDATE_PASSWORD_FILE='$password_file'
SERVER_CREDENTIALS='$credentials'
PRIVATE_KEY='$private_key'
PUBLIC_KEY='$public_key'
TOOLS_DIR='$tools'
UPDATER_BUILD='$updater_build'
EOF
chmod 644 "$settings/settings.env" "$settings/public-key.txt"

# Configure only when the settings differ from those the folder was made with;
# the stamp holds a hash, not the password.
stamp_file=$updater_build/.morvo-settings
stamp=$(printf '%s\n' "$preset" "$host" "$user" "$password" "$public_key" | sha256sum | cut -d ' ' -f 1)
if [ ! -f "$updater_build/CMakeCache.txt" ] || [ "$(cat "$stamp_file" 2>/dev/null)" != "$stamp" ]; then
  echo "build-updater: configuring $preset for $host in $updater_build"
  initial_cache=$settings/initial-cache-$preset.cmake
  {
    printf 'set(UPDATE_HOST "%s" CACHE STRING "" FORCE)\n' "$host"
    printf 'set(UPDATE_USER "%s" CACHE STRING "" FORCE)\n' "$user"
    printf 'set(UPDATE_PASSWORD "%s" CACHE STRING "" FORCE)\n' "$password"
    printf 'set(UPDATE_PUBLIC_KEY "%s" CACHE STRING "" FORCE)\n' "$public_key"
  } >"$initial_cache"
  rm -f "$stamp_file"
  umask "$old_umask"
  configured=0
  cmake --preset "$preset" -B "$updater_build" -C "$initial_cache" >"$settings/$preset-configure.log" 2>&1 || configured=$?
  # The build folder's cache keeps the values; no second copy of the password stays behind.
  rm -f "$initial_cache"
  [ "$configured" -eq 0 ] || fail "configuring $preset failed: $(tail -n 20 "$settings/$preset-configure.log")"
  printf '%s\n' "$stamp" >"$stamp_file"
fi
umask "$old_umask"
cmake --build "$updater_build" --target Updater standins >"$settings/$preset-build.log" 2>&1 ||
  fail "building $preset failed: $(tail -n 30 "$settings/$preset-build.log")"
[ -f "$updater_build/Updater.exe" ] || fail "the build made no $updater_build/Updater.exe"
echo "build-updater: $updater_build/Updater.exe talks to $host; settings in $settings/settings.env"
