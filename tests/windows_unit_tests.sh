#!/usr/bin/env bash
# Runs the Windows unit-test program (the Windows halves of the platform layer:
# CNG hashing and signature checks, ...) under 64-bit Wine.
# Usage: tests/windows_unit_tests.sh WIN64_BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 WIN64_BUILD_DIR}" && pwd)
exe=$build/tests/unit_tests_win.exe
[ -f "$exe" ] || { echo "no $exe: build the win64 preset first" >&2; exit 1; }

source "$(dirname "$0")/e2e/lib.sh"
trap e2e_stop_all EXIT
e2e_start_display
e2e_wine_prefix
cd "$E2E_WORK"
"$E2E_WINE" "$exe" --gtest_color=no 2>&1 | tr -d '\r' | tee "$E2E_WORK/unit_tests_win.log" | grep -E '^\[ *(PASSED|FAILED) *\]|tests? ran' || true
grep -q '^\[  PASSED  \]' "$E2E_WORK/unit_tests_win.log" && ! grep -q '^\[  FAILED  \]' "$E2E_WORK/unit_tests_win.log"
