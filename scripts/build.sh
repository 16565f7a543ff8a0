#!/usr/bin/env bash
# Configures and builds Vexo. usage: scripts/build.sh [release|test|bench]   (default: release)
# test: sanitizers on, warnings as errors, the tests and fuzz corpus replays only (no benchmarks).
# bench: an optimised build of the benchmarks only (build/bench/bench/), run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-release}"
jobs="${VEXO_JOBS:-$(nproc)}"
case "$kind" in
  release) dir=build/release; flags=(-DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_BENCH=OFF) ;;
  test) dir=build/test; flags=(-DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON -DVEXO_WERROR=ON -DVEXO_BUILD_BENCH=OFF) ;;
  bench) dir=build/bench; flags=(-DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_BENCH=ON) ;;
  *) echo "usage: $0 [release|test|bench]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" -j "$jobs"
