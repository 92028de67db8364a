#!/usr/bin/env bash
# Builds the libFuzzer targets tests/fuzz/fuzz_*.cpp and runs them.
#
#   scripts/fuzz.sh replay        runs every target once over its checked-in
#                                 corpus tests/fuzz/corpus/<target>/; exits
#                                 non-zero when any input crashes or a corpus
#                                 folder is missing
#   scripts/fuzz.sh run SECONDS   fuzzes each target for SECONDS; new inputs go
#                                 to <out>/corpus-new/<target>/, crashes to
#                                 <out>/findings/<target>/; rewrites the fuzzing
#                                 table in docs/reliability.md
#
# <out> is build/fuzz unless MORVO_FUZZ_DIR names another folder. Each target is
# linked with exactly the engine and platform sources its includes lead to
# (the Linux halves of the platform layer).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${MORVO_FUZZ_DIR:-$root/build/fuzz}
cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")

usage() {
  echo "usage: $0 replay | run SECONDS" >&2
  exit 2
}

mode=${1:-}
case "$mode" in
  replay) [ $# -eq 1 ] || usage ;;
  run) [ $# -eq 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2 ;;
  *) usage ;;
esac

# The project sources a file needs: every engine/ or platform/ header it
# includes, directly or not, brings its .cpp (or its _posix/_openssl half).
sources_for() {
  local -A seen=()
  local queue=("$1") picked=() file header base candidate
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS= read -r header; do
      [ -n "${seen[$header]:-}" ] && continue
      seen[$header]=1
      [ -f "$root/$header" ] && queue+=("$root/$header")
      base=${header%.h}
      for candidate in "$base.cpp" "${base}_posix.cpp" "${base}_openssl.cpp"; do
        if [ -f "$root/$candidate" ] && [ -z "${seen[$candidate]:-}" ]; then
          seen[$candidate]=1
          picked+=("$candidate")
          queue+=("$root/$candidate")
        fi
      done
    done < <(sed -n 's/^#include "\(\(engine\|platform\)\/[^"]*\.h\)".*/\1/p' "$file")
  done
  printf '%s\n' "${picked[@]}"
}

build() {
  local target=$1 binary=$out/$1
  local -a sources libraries=()
  mapfile -t sources < <(sources_for "$root/tests/fuzz/$target.cpp")
  for source in "${sources[@]}"; do
    case "$source" in
      *_openssl.cpp) libraries+=(-lcrypto) ;;
      *_posix.cpp) libraries+=(-pthread -ldl) ;;
    esac
  done
  # Rebuild only when the target or one of its sources or headers changed.
  if [ -x "$binary" ] && [ -z "$(find "$root/tests/fuzz/$target.cpp" "$root/engine" "$root/platform" \
        -newer "$binary" -name '*.[ch]*' -print -quit)" ]; then
    return 0
  fi
  echo "build $target: ${sources[*]:-no project sources}"
  (cd "$root" && "$cxx" "${flags[@]}" "tests/fuzz/$target.cpp" "${sources[@]}" "${libraries[@]}" -o "$binary")
}

mkdir -p "$out"
targets=()
for file in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -e "$file" ] || continue
  targets+=("$(basename "$file" .cpp)")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in tests/fuzz" >&2; exit 1; }

passed=0
failed=0
build_failed() {
  echo "$1: FAILED to build"
  failed=$((failed + 1))
}

if [ "$mode" = replay ]; then
  for target in "${targets[@]}"; do
    build "$target" >"$out/$target.build.log" 2>&1 || { cat "$out/$target.build.log"; build_failed "$target"; continue; }
    corpus=$root/tests/fuzz/corpus/$target
    if [ ! -d "$corpus" ]; then
      echo "$target: FAILED, no corpus folder tests/fuzz/corpus/$target"
      failed=$((failed + 1))
      continue
    fi
    mapfile -t inputs < <(find "$corpus" -type f | sort)
    if [ ${#inputs[@]} -eq 0 ]; then
      echo "$target: FAILED, tests/fuzz/corpus/$target is empty"
      failed=$((failed + 1))
      continue
    fi
    # Given files (not folders), libFuzzer runs each once and does not fuzz.
    if "$out/$target" "${inputs[@]}" >"$out/$target.replay.log" 2>&1; then
      echo "$target: passed, ${#inputs[@]} inputs"
      passed=$((passed + 1))
    else
      echo "$target: FAILED, see $out/$target.replay.log"
      { grep -E "^Running: " "$out/$target.replay.log" | tail -1; grep -m1 -E "ERROR: |deadly signal" "$out/$target.replay.log"; } |
        sed 's/^/  /' || true
      failed=$((failed + 1))
    fi
  done
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# run SECONDS
rows=()
for target in "${targets[@]}"; do
  build "$target" >"$out/$target.build.log" 2>&1 || { cat "$out/$target.build.log"; build_failed "$target"; continue; }
  seeds=$root/tests/fuzz/corpus/$target
  fresh=$out/corpus-new/$target
  findings=$out/findings/$target
  mkdir -p "$fresh" "$findings"
  seed_count=0
  [ -d "$seeds" ] && seed_count=$(find "$seeds" -type f | wc -l)
  before=$(find "$fresh" -type f | wc -l)
  findings_before=$(find "$findings" -type f | wc -l)
  status=0
  # The first folder receives new inputs; the seeds are only read.
  "$out/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" "$fresh" $([ -d "$seeds" ] && echo "$seeds") \
    >"$out/$target.run.log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.run.log" | tail -1)
  executions=${executions:-0}
  new_inputs=$(( $(find "$fresh" -type f | wc -l) - before ))
  crashes=$(( $(find "$findings" -type f | wc -l) - findings_before ))
  if [ "$status" -eq 0 ] && [ "$crashes" -eq 0 ]; then
    result="no findings"
    passed=$((passed + 1))
  else
    result="$crashes finding(s), exit status $status"
    failed=$((failed + 1))
  fi
  echo "$target: $executions executions in ${seconds}s, $new_inputs new inputs, $result"
  [ "$result" = "no findings" ] || echo "  log: $out/$target.run.log, inputs: $findings/"
  rows+=("| \`$target\` | $seed_count | $seconds | $executions | $new_inputs | $result |")
done

# The table between the markers in docs/reliability.md is this run's.
doc=$root/docs/reliability.md
table=$(mktemp)
trap 'rm -f "$table"' EXIT
{
  echo "<!-- fuzz-table:begin -->"
  echo "Last long run: $(date -u +%Y-%m-%d), \`scripts/fuzz.sh run $seconds\`, $(clang++ --version | head -1)."
  echo
  echo "| Target | Seeds | Seconds | Executions | New inputs | Result |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo "<!-- fuzz-table:end -->"
} >"$table"
mkdir -p "$(dirname "$doc")"
if [ -f "$doc" ] && grep -q '<!-- fuzz-table:begin -->' "$doc"; then
  awk -v table="$table" '
    /<!-- fuzz-table:begin -->/ { while ((getline line < table) > 0) print line; skipping = 1; next }
    /<!-- fuzz-table:end -->/ { skipping = 0; next }
    !skipping { print }
  ' "$doc" >"$doc.new" && mv "$doc.new" "$doc"
else
  { [ -f "$doc" ] && cat "$doc" && echo; echo "## Fuzzing"; echo; cat "$table"; } >"$doc.new" && mv "$doc.new" "$doc"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
