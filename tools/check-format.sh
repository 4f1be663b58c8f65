#!/usr/bin/env bash
# Checks that every C++ file of src/, tests/ and bench/ matches .clang-format, without changing
# any. Lists the files that differ; `clang-format -i <file>` fixes one. The layout a
# clang-format produces can change between its major versions: CI uses Debian 12's.
# CLANG_FORMAT names another binary.
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${CLANG_FORMAT:-clang-format}"
if ! command -v "$tool" >/dev/null; then
    echo "check-format: $tool not found (tools/install-deps.sh installs it)" >&2
    exit 2
fi

mapfile -d '' files < <(find src tests bench -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0 | sort -z)
# Each file on its own, so the list names exactly the files that differ; several at once.
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P "$(nproc)" sh -c \
    'for f; do "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$tool" | sort)

if [ ${#bad[@]} -gt 0 ]; then
    printf 'check-format: not formatted: %s\n' "${bad[@]}"
    echo "check-format: ${#bad[@]} of ${#files[@]} C++ files do not match .clang-format ($("$tool" --version))"
    exit 1
fi
echo "check-format: all ${#files[@]} C++ files match .clang-format"
