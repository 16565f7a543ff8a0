#!/usr/bin/env bash
# Installs dependencies, builds the test configuration (sanitizers on, warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh test
jobs="${VEXO_JOBS:-$(nproc)}"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 300
