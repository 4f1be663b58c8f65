#!/usr/bin/env bash
# Builds the non-GUI tests with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# and runs each test binary whole, several at once. A binary's output is kept in
# build-asan/sanitize-logs/<binary>.log; the tail of a failing one is printed.
# JOBS caps the build and the runs (default: every core). With --per-test, CTest runs every
# test case in a process of its own instead, which helps tell a finding from a test that leans
# on state an earlier test of its binary left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
out=build-asan
per_test=0
case "${1:-}" in
--per-test) per_test=1 ;;
"") ;;
*)
    echo "usage: tools/sanitize.sh [--per-test]" >&2
    exit 2
    ;;
esac

# -O1 with line tables only: half the compile time of -O2 -g, the tests run as fast, and a
# report still names file and line.
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DZELTO_SANITIZE=ON -DZELTO_GUI_TESTS=OFF -DZELTO_BENCH=OFF >/dev/null
cmake --build "$out" -j"$jobs"

# Leaks count as findings; a report names its source lines.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ "$per_test" -eq 1 ]; then
    cd "$out"
    exec ctest --output-on-failure -j"$jobs" --timeout 600
fi

logs="$out/sanitize-logs"
rm -rf "$logs"
mkdir -p "$logs"

run_one() {
    local bin="$1" logs="$2" name start rc
    name="$(basename "$bin")"
    start=$(date +%s.%N)
    rc=0
    (cd "$(dirname "$bin")" && timeout 900 "./$name") >"$logs/$name.log" 2>&1 || rc=$?
    printf '%s %d %.1f\n' "$name" "$rc" "$(echo "$(date +%s.%N) - $start" | bc)" >"$logs/$name.rc"
}
export -f run_one

mapfile -t bins < <(find "$out/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort)
if [ ${#bins[@]} -eq 0 ]; then
    echo "sanitize: no test binaries in $out/tests" >&2
    exit 1
fi
printf '%s\n' "${bins[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs"

failed=0
for bin in "${bins[@]}"; do
    name="$(basename "$bin")"
    read -r _ rc secs <"$logs/$name.rc"
    if [ "$rc" -eq 0 ]; then
        echo "sanitize: passed $name (${secs} s)"
    else
        failed=$((failed + 1))
        echo "sanitize: FAILED $name (exit $rc, ${secs} s); last lines of $logs/$name.log:"
        tail -n 40 "$logs/$name.log" | sed 's/^/    /'
    fi
done
echo "sanitize: $((${#bins[@]} - failed)) of ${#bins[@]} test binaries passed under ASan + UBSan"
[ "$failed" -eq 0 ]
