#!/usr/bin/env bash
# Configures and builds Vexo. usage: scripts/build.sh [release|test]   (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-release}"
jobs="${VEXO_JOBS:-$(nproc)}"
case "$kind" in
  release) dir=build/release; flags=(-DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_BENCH=OFF) ;;
  test) dir=build/test; flags=(-DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON -DVEXO_WERROR=ON) ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" -j "$jobs"
