#!/usr/bin/env bash
# Runs each non-GUI test program of a build whole, in a shuffled order, so a test that leans on
# state another test left behind fails here even when it passes alone under CTest.
#
#   tools/run-tests-whole.sh [--gui] [seed...]   seeds default to 1; 0 lets GoogleTest pick one
#   BUILD_DIR=build-asan tools/run-tests-whole.sh 7 21 1234
#
# --gui also runs the GUI test programs (each starts its own Xvfb; slower).
#
# Prints one line per program and seed; exits non-zero when any run failed (its output is kept
# in the build's whole-runs/ folder).
set -uo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
gui=(test_main test_tray) # they open windows on private X servers
if [ "${1:-}" = "--gui" ]; then
  gui=()
  shift
fi
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1)

programs=()
for p in "$build"/tests/test_*; do
  name=$(basename "$p")
  [ -f "$p" ] && [ -x "$p" ] || continue
  [[ " ${gui[*]-} " == *" $name "* ]] && continue
  programs+=("$p")
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "no test programs in $build/tests: build first" >&2
  exit 2
fi

logs="$build/whole-runs"
mkdir -p "$logs"
failed=0
for p in "${programs[@]}"; do
  name=$(basename "$p")
  for seed in "${seeds[@]}"; do
    log="$logs/$name-seed-$seed.log"
    if "$p" --gtest_shuffle --gtest_random_seed="$seed" >"$log" 2>&1; then
      echo "ok      $name seed $seed: $(grep -E '^\[  PASSED  \]' "$log" | tail -1)"
    else
      failed=1
      echo "FAILED  $name seed $seed (log: $log)"
      grep -E '^\[  FAILED  \] [A-Za-z_]+\.' "$log" | sort -u | sed 's/^/        /'
    fi
  done
done
exit $failed
