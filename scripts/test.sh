#!/usr/bin/env bash
# Sets up, builds and runs every test: the ordinary build, then the whole suite again built with
# AddressSanitizer + UndefinedBehaviorSanitizer and with ThreadSanitizer.
# QUELIN_SANITIZERS=0 runs the ordinary build alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export QT_QPA_PLATFORM=offscreen

suite() {  # suite <build-dir> [cmake arguments...]
  local build="$1"
  shift
  "$root/scripts/setup.sh" "$build" "$@"
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
}

suite "$root/build"
if [ "${QUELIN_SANITIZERS:-1}" != 0 ]; then
  echo "== The suite again, with AddressSanitizer and UndefinedBehaviorSanitizer =="
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    suite "$root/build-asan" -DQUELIN_ASAN=ON -DQUELIN_BUILD_BENCH=OFF
  echo "== The suite again, with ThreadSanitizer =="
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1" \
    suite "$root/build-tsan" -DQUELIN_TSAN=ON -DQUELIN_BUILD_BENCH=OFF
fi
