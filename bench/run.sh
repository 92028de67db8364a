#!/usr/bin/env bash
# Measures the updater against references on this machine and writes
# bench/results.md:
#   1. download throughput (one 1 GiB file, 1000 files of 64 KiB) vs curl
#   2. peak resident memory of the download path for 10 MiB, 100 MiB, 1 GiB
#   3. longest gap between window services while a 1 GiB download runs beside
#      a busy process
#   4. SHA-256 verification of the 1 GiB file vs openssl dgst
#   5. size of Updater.exe (win32, win64)
#   6. start time of Updater.exe under Wine, process start to window shown
#
#   bench/run.sh [--runs N] [--big-mib N] [--small-count N] [--output FILE]
#                [--pin-busy] [--no-windows] [--no-wine]
#
# Build folders lie under MORVO_BUILD_ROOT (default build/ of this repository):
# native-release/ (preset native-release), bench-win32/ and bench-win64/ (with
# settings of their own, so a publisher's win32/ and win64/ stay as they are). Test files go to
# a temporary folder under TMPDIR (default /tmp), which should lie on the same
# disk as a player's download would. Everything under "## Notes" in an existing
# output file is kept.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=5
BIG_MIB=1024
SMALL_COUNT=1000
SMALL_KIB=64
OUTPUT=$REPO/bench/results.md
PIN_BUSY=0
DO_WINDOWS=1
DO_WINE=1
USER_NAME=Morvo
PASSWORD=Bench0Pass1

usage() {
  sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case $1 in
    --runs) RUNS=$2; shift 2 ;;
    --big-mib) BIG_MIB=$2; shift 2 ;;
    --small-count) SMALL_COUNT=$2; shift 2 ;;
    --output) OUTPUT=$2; shift 2 ;;
    --pin-busy) PIN_BUSY=1; shift ;;
    --no-windows) DO_WINDOWS=0; DO_WINE=0; shift ;;
    --no-wine) DO_WINE=0; shift ;;
    -h | --help) usage 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage 2 ;;
  esac
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs needs a positive number" >&2; exit 2; }

BUILD_ROOT=${MORVO_BUILD_ROOT:-$REPO/build}
NATIVE=$BUILD_ROOT/native-release
WORK=$(mktemp -d "${TMPDIR:-/tmp}/morvo-bench.XXXXXX")
BACKGROUND=()

log() { printf '[bench %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

cleanup() {
  local status=$? pid
  set +e
  for pid in "${BACKGROUND[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
  return "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- statistics

# stats V...: "median min max" of the numbers.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4g %.4g %.4g\n", m, v[1], v[NR] }'
}
median() { stats "$@" | cut -d ' ' -f 1; }
# calc EXPRESSION: floating-point arithmetic.
calc() { awk "BEGIN { printf \"%.6g\", $* }"; }
# yes_no EXPRESSION: "yes" when it holds.
yes_no() { awk "BEGIN { print ($*) ? \"yes\" : \"no\" }"; }
# row LABEL UNIT V...: the start of a table row, "| label | median | min | max".
row() {
  local label=$1 unit=$2 median min max
  shift 2
  read -r median min max < <(stats "$@")
  printf '| %s | %s %s | %s | %s' "$label" "$median" "$unit" "$min" "$max"
}
# value KEY FILE: the value of a key=value line.
value() { sed -n "s/^$1=//p" "$2"; }
# seconds_since START: seconds from an EPOCHREALTIME to now.
seconds_since() { calc "${EPOCHREALTIME/,/.} - ${1/,/.}"; }

# ---------------------------------------------------------------- build

log "building the native-release preset in $NATIVE"
(
  cd "$REPO"
  cmake --preset native-release -B "$NATIVE" >"$WORK/configure.log" 2>&1 &&
    cmake --build "$NATIVE" --target download_bench verify_bench morvo-server >"$WORK/build.log" 2>&1
) || {
  tail -n 30 "$WORK/configure.log" "$WORK/build.log" >&2
  exit 1
}
DOWNLOAD_BENCH=$NATIVE/bench/download_bench
VERIFY_BENCH=$NATIVE/bench/verify_bench
SERVER=$NATIVE/tools/server/morvo-server

# ---------------------------------------------------------------- test files

ROOT=$WORK/root
STAGE=$WORK/Update
REFERENCE=$WORK/curl
mkdir -p "$ROOT/updates/small"
log "making the test files in $WORK"
head -c "$((BIG_MIB << 20))" /dev/urandom >"$ROOT/updates/big.bin"
head -c "$((10 << 20))" /dev/urandom >"$ROOT/updates/ten.bin"
head -c "$((100 << 20))" /dev/urandom >"$ROOT/updates/hundred.bin"
head -c "$((SMALL_COUNT * SMALL_KIB << 10))" /dev/urandom |
  split -a 4 -d -b "$((SMALL_KIB << 10))" - "$ROOT/updates/small/part"
printf '%s\n%s\n' "$USER_NAME" "$PASSWORD" >"$WORK/credentials"

"$SERVER" --root "$ROOT" --credentials "$WORK/credentials" --port 0 --log "$WORK/server.log" >"$WORK/server.out" &
BACKGROUND+=($!)
for _ in $(seq 100); do
  grep -q '^listening on' "$WORK/server.out" 2>/dev/null && break
  sleep 0.05
done
ADDRESS=$(sed -n 's/^listening on //p' "$WORK/server.out")
[ -n "$ADDRESS" ] || { echo "run.sh: the server did not start" >&2; exit 1; }
BASE=http://$ADDRESS/updates
log "server at $ADDRESS"

: >"$WORK/small-urls"
: >"$WORK/small-curl.cfg"
for file in "$ROOT"/updates/small/*; do
  name=${file##*/}
  echo "$BASE/small/$name" >>"$WORK/small-urls"
  printf 'url = "%s"\noutput = "%s"\n' "$BASE/small/$name" "$REFERENCE/$name" >>"$WORK/small-curl.cfg"
done

# Each measured transfer starts with no dirty pages of an earlier one, so the
# disk's write-back does not land on whoever runs next.
fresh_folders() {
  rm -rf "$STAGE" "$REFERENCE"
  mkdir -p "$STAGE" "$REFERENCE"
  sync
}

# ours OUT URL-ARGS...: our download path; prints its wall seconds, leaves its
# key=value output (plus max_rss_kib from time) in OUT.
ours() {
  local out=$1 start
  shift
  fresh_folders
  start=$EPOCHREALTIME
  /usr/bin/time -f 'time_rss_kib=%M' -o "$out.rss" \
    "$DOWNLOAD_BENCH" --user "$USER_NAME" --password "$PASSWORD" --dir "$STAGE" "$@" >"$out"
  seconds_since "$start"
  cat "$out.rss" >>"$out"
}

# reference OUT CURL-ARGS...: curl to the same disk; prints its wall seconds.
reference() {
  local out=$1 start
  shift
  fresh_folders
  start=$EPOCHREALTIME
  /usr/bin/time -f 'time_rss_kib=%M' -o "$out" curl -s -f -u "$USER_NAME:$PASSWORD" "$@"
  seconds_since "$start"
}

check_bytes() {
  local got
  got=$(value bytes "$1")
  [ "$got" = "$2" ] || { echo "run.sh: downloaded $got bytes instead of $2" >&2; exit 1; }
}

BIG_BYTES=$((BIG_MIB << 20))
SMALL_BYTES=$((SMALL_COUNT * SMALL_KIB << 10))

# ---------------------------------------------------------------- 1 and 2: throughput, memory

declare -a big_ours=() big_curl=() small_ours=() small_curl=() big_rss=() big_curl_rss=() quiet_gap_max=() quiet_gap_p99=()
for run in $(seq "$RUNS"); do
  log "throughput, run $run of $RUNS"
  # Alternating who goes first cancels drift in the machine's state.
  for side in $([ $((run % 2)) = 1 ] && echo "ours curl" || echo "curl ours"); do
    if [ "$side" = ours ]; then
      seconds=$(ours "$WORK/big.out" "$BASE/big.bin")
      check_bytes "$WORK/big.out" "$BIG_BYTES"
      big_ours+=("$(calc "$BIG_BYTES / 1048576 / $seconds")")
      big_rss+=("$(calc "$(value time_rss_kib "$WORK/big.out") / 1024")")
      quiet_gap_max+=("$(value gap_max_ms "$WORK/big.out")")
      quiet_gap_p99+=("$(value gap_p99_ms "$WORK/big.out")")
      seconds=$(ours "$WORK/small.out" --list "$WORK/small-urls")
      check_bytes "$WORK/small.out" "$SMALL_BYTES"
      small_ours+=("$(calc "$SMALL_BYTES / 1048576 / $seconds")")
    else
      seconds=$(reference "$WORK/curl.rss" -o "$REFERENCE/big.bin" "$BASE/big.bin")
      [ "$(stat -c %s "$REFERENCE/big.bin")" = "$BIG_BYTES" ] || { echo "run.sh: curl fell short" >&2; exit 1; }
      big_curl+=("$(calc "$BIG_BYTES / 1048576 / $seconds")")
      big_curl_rss+=("$(calc "$(value time_rss_kib "$WORK/curl.rss") / 1024")")
      seconds=$(reference "$WORK/curl.rss" -K "$WORK/small-curl.cfg")
      small_curl+=("$(calc "$SMALL_BYTES / 1048576 / $seconds")")
    fi
  done
done

declare -a rss_ten=() rss_hundred=() curl_rss_ten=() curl_rss_hundred=()
for run in $(seq "$RUNS"); do
  log "memory, run $run of $RUNS"
  ours "$WORK/mem.out" "$BASE/ten.bin" >/dev/null
  rss_ten+=("$(calc "$(value time_rss_kib "$WORK/mem.out") / 1024")")
  ours "$WORK/mem.out" "$BASE/hundred.bin" >/dev/null
  rss_hundred+=("$(calc "$(value time_rss_kib "$WORK/mem.out") / 1024")")
  reference "$WORK/curl.rss" -o "$REFERENCE/ten.bin" "$BASE/ten.bin" >/dev/null
  curl_rss_ten+=("$(calc "$(value time_rss_kib "$WORK/curl.rss") / 1024")")
  reference "$WORK/curl.rss" -o "$REFERENCE/hundred.bin" "$BASE/hundred.bin" >/dev/null
  curl_rss_hundred+=("$(calc "$(value time_rss_kib "$WORK/curl.rss") / 1024")")
done

# ---------------------------------------------------------------- 3: window service beside a busy process

declare -a busy_gap_max=() busy_gap_p99=() busy_gap_p50=() busy_throughput=()
busy_cpu=$(($(nproc) - 1))
if [ "$PIN_BUSY" = 1 ]; then
  taskset -c "$busy_cpu" yes >/dev/null &
else
  yes >/dev/null &
fi
busy_pid=$!
BACKGROUND+=("$busy_pid")
for run in $(seq "$RUNS"); do
  log "window service beside a busy process, run $run of $RUNS"
  seconds=$(ours "$WORK/busy.out" "$BASE/big.bin")
  check_bytes "$WORK/busy.out" "$BIG_BYTES"
  busy_gap_max+=("$(value gap_max_ms "$WORK/busy.out")")
  busy_gap_p99+=("$(value gap_p99_ms "$WORK/busy.out")")
  busy_gap_p50+=("$(value gap_p50_ms "$WORK/busy.out")")
  busy_throughput+=("$(calc "$BIG_BYTES / 1048576 / $seconds")")
done
kill "$busy_pid"
wait "$busy_pid" 2>/dev/null || true
rm -rf "$STAGE" "$REFERENCE"

# ---------------------------------------------------------------- 4: verification

declare -a digest_ours=() digest_openssl=()
log "verification"
cat "$ROOT/updates/big.bin" >/dev/null  # warm cache for both
ours_digest=$("$VERIFY_BENCH" "$ROOT/updates/big.bin" | sed -n 's/^sha256=//p')
openssl_digest=$(openssl dgst -sha256 -r "$ROOT/updates/big.bin" | cut -d ' ' -f 1)
[ "$ours_digest" = "$openssl_digest" ] || { echo "run.sh: the digests differ" >&2; exit 1; }
for run in $(seq "$RUNS"); do
  for side in $([ $((run % 2)) = 1 ] && echo "ours openssl" || echo "openssl ours"); do
    start=$EPOCHREALTIME
    if [ "$side" = ours ]; then
      "$VERIFY_BENCH" "$ROOT/updates/big.bin" >/dev/null
      digest_ours+=("$(calc "$BIG_MIB / $(seconds_since "$start")")")
    else
      openssl dgst -sha256 "$ROOT/updates/big.bin" >/dev/null
      digest_openssl+=("$(calc "$BIG_MIB / $(seconds_since "$start")")")
    fi
  done
done

# ---------------------------------------------------------------- 5: program size

declare -A exe_size
build_updater() {
  local preset=$1 folder=$BUILD_ROOT/bench-$1
  if [ -x "$REPO/scripts/build-updater.sh" ]; then
    MORVO_UPDATER_BUILD=$folder MORVO_BUILD_ROOT=$BUILD_ROOT "$REPO/scripts/build-updater.sh" "$preset" "$BUILD_ROOT/bench-settings" \
      127.0.0.1:8080 >"$WORK/$preset.log" 2>&1 || return 1
  else
    local key
    key=$(openssl ecparam -name prime256v1 -genkey 2>/dev/null |
      openssl ec -pubout -conv_form uncompressed -outform DER 2>/dev/null | tail -c 65 | base64 -w0)
    (cd "$REPO" && cmake --preset "$preset" -B "$folder" -DUPDATE_HOST=127.0.0.1:8080 \
      -DUPDATE_PASSWORD="$PASSWORD" -DUPDATE_PUBLIC_KEY="$key" &&
      cmake --build "$folder" --target Updater standins) >"$WORK/$preset.log" 2>&1 || return 1
  fi
  [ -f "$folder/Updater.exe" ]
}
if [ "$DO_WINDOWS" = 1 ]; then
  for preset in win32 win64; do
    log "building Updater.exe ($preset)"
    if build_updater "$preset"; then
      exe_size[$preset]=$(stat -c %s "$BUILD_ROOT/bench-$preset/Updater.exe")
    else
      log "building $preset failed: $(tail -n 5 "$WORK/$preset.log" | tr '\n' ' ')"
    fi
  done
fi

# ---------------------------------------------------------------- 6: start under Wine

declare -a wine_start=()
wine_note="skipped (--no-wine)"
if [ "$DO_WINE" = 1 ]; then
  if [ -z "${exe_size[win64]:-}" ]; then
    wine_note="skipped: no win64 build"
  elif [ ! -f "$REPO/tests/e2e/lib.sh" ]; then
    wine_note="skipped: tests/e2e/lib.sh is missing"
  else
    log "start time under Wine"
    export MORVO_E2E_CACHE=${MORVO_E2E_CACHE:-$BUILD_ROOT/e2e-cache}
    # A subshell of its own: the harness has its own scratch folder and cleanup.
    if (
      # shellcheck source=tests/e2e/lib.sh
      source "$REPO/tests/e2e/lib.sh"
      trap e2e_stop_all EXIT
      e2e_use_build "$BUILD_ROOT/bench-win64"
      e2e_start_display
      e2e_wine_prefix
      for run in $(seq "$RUNS"); do
        e2e_program_folder "$E2E_WORK/game$run" 12 "1.2"
        start=$EPOCHREALTIME
        e2e_run_updater "$E2E_WORK/game$run"
        e2e_wait_window '^Morvo Updater$' 20 >/dev/null || exit 1
        printf '%s\n' "$(seconds_since "$start")" >>"$WORK/wine-start"
        kill "$E2E_UPDATER_PID"
        wait "$E2E_UPDATER_PID" 2>/dev/null || true
      done
    ) 2>"$WORK/wine.log"; then
      mapfile -t wine_start <"$WORK/wine-start"
      wine_note=""
    else
      wine_note="failed: $(tail -n 3 "$WORK/wine.log" | tr '\n' ' ')"
    fi
  fi
fi

# ---------------------------------------------------------------- report

notes=""
if [ -f "$OUTPUT" ] && grep -q '^## Notes' "$OUTPUT"; then notes=$(sed -n '/^## Notes/,$p' "$OUTPUT"); fi

ratio_row() {  # LABEL OURS-ARRAY-NAME REF-ARRAY-NAME GOAL
  local -n ours_values=$2 ref_values=$3
  local ratio
  ratio=$(awk "BEGIN { printf \"%.3f\", $(median "${ours_values[@]}") / $(median "${ref_values[@]}") }")
  printf '%s | %s | %s | %s |\n' "$(row "$1" MiB/s "${ours_values[@]}")" "$(median "${ref_values[@]}") MiB/s" \
    "$ratio" "$(yes_no "$ratio >= $4")"
}

{
  echo "# Benchmark results"
  echo
  echo "Written by bench/run.sh on $(date -u '+%Y-%m-%d %H:%M UTC'); $RUNS runs per figure (median, min, max)."
  echo
  echo "- Machine: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)," \
    "$(free -g | awk '/^Mem:/ { print $2 }') GiB RAM"
  echo "- Disk of the test files: $(df -h --output=source,fstype,size "$WORK" | tail -n 1 | tr -s ' ')"
  echo "- Load average when done: $(cut -d ' ' -f 1-3 /proc/loadavg) (other work on the machine skews every figure)"
  echo "- References: $(curl --version | head -n 1 | cut -d ' ' -f 1-2), $(openssl version | cut -d ' ' -f 1-2)"
  echo
  echo "## 1. Download throughput (goal: at least 0.95 x curl)"
  echo
  echo "| Download | ours median | min | max | curl median | ratio | goal met |"
  echo "|---|---|---|---|---|---|---|"
  ratio_row "$BIG_MIB MiB, one file" big_ours big_curl 0.95
  ratio_row "$SMALL_COUNT x $SMALL_KIB KiB, one connection" small_ours small_curl 0.95
  echo
  echo "Wall time of the whole process, staged into a fresh folder on the same disk as the served files."
  echo
  echo "## 2. Peak resident memory of the download path (goal: flat, at most 16 MiB)"
  echo
  echo "| File | ours median | min | max | curl median | goal met |"
  echo "|---|---|---|---|---|---|"
  for size in ten hundred big; do
    case $size in
      ten) label="10 MiB"; declare -n values=rss_ten reference_values=curl_rss_ten ;;
      hundred) label="100 MiB"; declare -n values=rss_hundred reference_values=curl_rss_hundred ;;
      big) label="$BIG_MIB MiB"; declare -n values=big_rss reference_values=big_curl_rss ;;
    esac
    read -r _ _ highest < <(stats "${values[@]}")
    printf '%s | %s MiB | %s |\n' "$(row "$label" MiB "${values[@]}")" "$(median "${reference_values[@]}")" \
      "$(yes_no "$highest <= 16")"
    unset -n values reference_values
  done
  echo
  echo "Maximum resident set of the download_bench process (/usr/bin/time), libraries included."
  echo
  echo "## 3. Window service gaps during a $BIG_MIB MiB download (goal: longest gap at most 25 ms)"
  echo
  echo "| Condition | median | min | max | goal met |"
  echo "|---|---|---|---|---|"
  read -r _ _ worst < <(stats "${busy_gap_max[@]}")
  printf '%s | %s |\n' "$(row "Longest gap, busy process beside" ms "${busy_gap_max[@]}")" "$(yes_no "$worst <= 25")"
  printf '%s | |\n' "$(row "p99 gap, busy process beside" ms "${busy_gap_p99[@]}")"
  printf '%s | |\n' "$(row "p50 gap, busy process beside" ms "${busy_gap_p50[@]}")"
  printf '%s | |\n' "$(row "Throughput, busy process beside" MiB/s "${busy_throughput[@]}")"
  read -r _ _ worst < <(stats "${quiet_gap_max[@]}")
  printf '%s | %s |\n' "$(row "Longest gap, no busy process (runs of 1.)" ms "${quiet_gap_max[@]}")" \
    "$(yes_no "$worst <= 25")"
  printf '%s | |\n' "$(row "p99 gap, no busy process (runs of 1.)" ms "${quiet_gap_p99[@]}")"
  echo
  echo "A gap runs from one call of the wait hook to the next (the first from the start of Get, the last"
  echo "to its return); the hook also does the 500 ms progress poll (size and position of the staged file)."
  echo "Busy process: \`yes > /dev/null\`$([ "$PIN_BUSY" = 1 ] && echo " pinned to CPU $busy_cpu")."
  echo
  echo "## 4. Verification of the $BIG_MIB MiB file, warm cache (goal: at least 0.9 x openssl)"
  echo
  echo "| Hash | ours median | min | max | openssl median | ratio | goal met |"
  echo "|---|---|---|---|---|---|---|"
  ratio_row "DigestFile vs openssl dgst -sha256" digest_ours digest_openssl 0.9
  echo
  echo "## 5. Size of Updater.exe (goal: win32 at most 600 KiB)"
  echo
  echo "| Build | bytes | KiB | goal met |"
  echo "|---|---|---|---|"
  for preset in win32 win64; do
    if [ -n "${exe_size[$preset]:-}" ]; then
      goal="-"
      [ "$preset" = win32 ] && goal=$(yes_no "${exe_size[$preset]} <= 600 * 1024")
      printf '| %s | %s | %s | %s |\n' "$preset" "${exe_size[$preset]}" "$(calc "${exe_size[$preset]} / 1024")" "$goal"
    else
      printf '| %s | not built | | |\n' "$preset"
    fi
  done
  echo
  echo "## 6. Start time under Wine, win64 (informative)"
  echo
  if [ ${#wine_start[@]} -gt 0 ]; then
    echo "| Measure | median | min | max |"
    echo "|---|---|---|---|"
    echo "$(row "Process start to window shown" s "${wine_start[@]}") |"
    echo
    echo "Warm Wine prefix and running wineserver; the window is found by polling xdotool every 50 ms."
    echo "The first start took ${wine_start[0]} s."
  else
    echo "$wine_note"
  fi
  if [ -n "$notes" ]; then
    echo
    echo "$notes"
  fi
} >"$OUTPUT"
log "wrote $OUTPUT"
