#!/usr/bin/env bash
# Every test, from a fresh Debian machine: installs what is missing, builds the
# native tests (with sanitizers), both Windows programs, and runs the unit and
# scenario tests, the fuzz corpora, the Windows unit tests under Wine and the
# end-to-end suite of the real Updater.exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s\n' "$*"; }
failed=()

step "setup"
bash scripts/setup.sh

step "native build (address and undefined-behaviour sanitizers)"
cmake --preset native >/dev/null
cmake --build --preset native

step "native tests"
ctest --preset native -j2 --timeout 300 || failed+=("native tests")

step "fuzz corpora"
bash scripts/fuzz.sh replay || failed+=("fuzz corpora")

step "Windows builds (i686 for players, x86_64 for the tests under Wine)"
# Test builds keep folders of their own: a publisher's build/win32 and
# build/win64 never get the test settings.
MORVO_UPDATER_BUILD=build/test-win32 bash scripts/build-updater.sh win32 build/e2e-settings 127.0.0.1:18080
i686-w64-mingw32-objdump -p build/test-win32/Updater.exe | grep -E 'DLL Name|Subsystem' | sed 's/^[[:space:]]*/  /'
ls -l build/test-win32/Updater.exe | awk '{print "  Updater.exe (i686): " $5 " bytes"}'
MORVO_UPDATER_BUILD=build/e2e-win64 bash scripts/build-updater.sh win64 build/e2e-settings 127.0.0.1:18080
cmake --build build/e2e-win64  # also the Windows unit-test program

step "Windows unit tests under Wine"
bash tests/windows_unit_tests.sh build/e2e-win64 || failed+=("Windows unit tests")

step "end-to-end suite under Wine"
MORVO_UPDATER_BUILD=build/e2e-win64 bash tests/e2e/run_all.sh || failed+=("end-to-end suite")

step "summary"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test groups passed"
