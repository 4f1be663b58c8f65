#!/usr/bin/env bash
# The whole check, as CI runs it: installs what is missing, checks the C++ layout, builds and
# runs the non-GUI tests under ASan + UBSan (build-asan/), then builds, runs each non-GUI test
# program whole and shuffled with three seeds, and runs every test (build/). A failed check does not stop the later steps; the exit status is non-zero when any
# step failed, and CTest's summary is the last line unless a check before it failed.
#   ZELTO_FORMAT_CHECK=0  skips the layout check
#   ZELTO_SANITIZE=0      skips the sanitizer build and run
#   ZELTO_WHOLE_RUNS=0    skips running each non-GUI test program whole and shuffled
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

failed=()
step() {
    local name="$1" start=$SECONDS
    shift
    echo "== $name"
    if "$@"; then
        echo "== $name: passed ($((SECONDS - start)) s)"
    else
        echo "== $name: FAILED ($((SECONDS - start)) s)"
        failed+=("$name")
    fi
}

if [ "${ZELTO_FORMAT_CHECK:-1}" != 0 ]; then
    step "format check" tools/check-format.sh
fi
if [ "${ZELTO_SANITIZE:-1}" != 0 ]; then
    step "sanitizer tests" tools/sanitize.sh
fi
start=$SECONDS
tools/build.sh || exit 1
echo "== build: passed ($((SECONDS - start)) s)"
if [ "${ZELTO_WHOLE_RUNS:-1}" != 0 ]; then
    step "test programs whole and shuffled" tools/run-tests-whole.sh 1 2 3
fi
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
rc=$?
if [ ${#failed[@]} -gt 0 ]; then
    printf '== FAILED: %s\n' "${failed[@]}"
    exit 1
fi
exit "$rc"
