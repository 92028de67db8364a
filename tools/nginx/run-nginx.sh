#!/bin/bash
# Runs Debian's nginx as a private, unprivileged-style process that serves a
# publisher folder the way morvo-server does (morvo.conf.template).
#
#   run-nginx.sh start ROOT PORT USER PASSWORD_FILE STATE_DIR
#       PASSWORD_FILE holds the password on its first line. Renders the
#       configuration and an htpasswd file into STATE_DIR, starts nginx in the
#       background with STATE_DIR as its prefix (pid, logs and temp files all
#       live there) and returns once the port answers. BIND (environment,
#       default 127.0.0.1) is the listening address.
#   run-nginx.sh stop STATE_DIR
#       Stops the nginx started for STATE_DIR and waits until it is gone.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
nginx_binary=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}

fail() {
  echo "run-nginx.sh: $*" >&2
  exit 1
}

# Values end up inside nginx directives; allow only what cannot change their meaning.
check_plain() {
  [[ $2 =~ ^[A-Za-z0-9/._+,=-]+$ ]] || fail "$1 '$2' has characters nginx.conf cannot take safely"
}

# A stopped nginx whose parent never reaps it stays a zombie; that counts as gone.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}

port_answers() {
  (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

start() {
  [[ $# -eq 5 ]] || fail "usage: run-nginx.sh start ROOT PORT USER PASSWORD_FILE STATE_DIR"
  local root port user password_file state bind
  root=$(realpath -e "$1") || fail "no folder $1"
  port=$2 user=$3 password_file=$4 state=$5
  bind=${BIND:-127.0.0.1}
  [[ -d $root ]] || fail "$root is not a folder"
  [[ $port =~ ^[0-9]+$ && $port -ge 1 && $port -le 65535 ]] || fail "bad port '$port'"
  [[ $user =~ ^[^:[:space:]]+$ ]] || fail "the user name must not be empty or hold ':' or spaces"
  [[ -r $password_file ]] || fail "cannot read $password_file"
  [[ -x $nginx_binary ]] || fail "nginx is not installed"
  mkdir -p "$state/temp"
  state=$(realpath -e "$state")
  check_plain "folder" "$root"
  check_plain "state folder" "$state"
  check_plain "address" "$bind"
  if [[ -f $state/started.pid ]] && running "$(cat "$state/started.pid")"; then
    fail "an nginx already runs for $state"
  fi

  # apr1 is understood by nginx itself, independent of the C library's crypt().
  local hash
  hash=$(head -n 1 "$password_file" | tr -d '\r\n' | openssl passwd -apr1 -stdin) || fail "cannot hash the password"
  (umask 077 && printf '%s:%s\n' "$user" "$hash" >"$state/htpasswd")

  # As root, nginx would hand the workers to "nobody", who may not read the
  # folder; keep them under the caller's own account instead.
  local user_directive=""
  if [[ $(id -u) -eq 0 ]]; then
    user_directive="user $(id -un) $(id -gn);"
  fi
  sed -e "s|@ROOT@|$root|g" -e "s|@PORT@|$port|g" -e "s|@STATE@|$state|g" -e "s|@BIND@|$bind|g" \
      -e "s|@USER_DIRECTIVE@|$user_directive|g" "$here/morvo.conf.template" >"$state/nginx.conf"

  "$nginx_binary" -t -q -p "$state/" -c "$state/nginx.conf" -e "$state/error.log" \
    || fail "nginx refused the configuration (see $state/error.log)"
  # Detached from our output, so a caller reading it is not kept waiting.
  "$nginx_binary" -p "$state/" -c "$state/nginx.conf" -e "$state/error.log" \
    </dev/null >>"$state/nginx.out" 2>&1 &
  local nginx_pid=$!
  echo "$nginx_pid" >"$state/started.pid"

  local tries
  for ((tries = 0; tries < 100; tries++)); do
    if port_answers "$bind" "$port"; then
      echo "nginx listening on $bind:$port (pid $nginx_pid)"
      return 0
    fi
    running "$nginx_pid" || fail "nginx ended at start: $(tail -n 5 "$state/error.log" "$state/nginx.out" 2>/dev/null)"
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  fail "nginx did not answer on $bind:$port within 10 s"
}

stop() {
  [[ $# -eq 1 ]] || fail "usage: run-nginx.sh stop STATE_DIR"
  local state=$1 pid
  [[ -f $state/started.pid ]] || fail "no nginx was started for $state"
  pid=$(cat "$state/started.pid")
  if running "$pid"; then
    kill -TERM "$pid"  # the master stops its workers and exits
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$state/started.pid"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) fail "usage: run-nginx.sh start ROOT PORT USER PASSWORD_FILE STATE_DIR | stop STATE_DIR" ;;
esac
