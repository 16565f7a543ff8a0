#!/usr/bin/env bash
# Installs dependencies, builds the test configuration (sanitizers on, warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh test
jobs="${VEXO_JOBS:-$(nproc)}"
# A test program's unit tests run in one ctest entry: its output on failure is gtest's whole log, whose end lists
# the failed tests and, after a crash or a timeout, the last "[ RUN ]" line names the test that was running.
ctest --test-dir build/test -j "$jobs" --output-on-failure --test-output-size-failed 2000000 \
  --test-output-truncation middle --timeout 300
