#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (CTest prints the summary last).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
