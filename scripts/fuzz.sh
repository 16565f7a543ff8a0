#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs one of them, or each in turn, for a while.
# usage: scripts/fuzz.sh [target|all] [seconds per target]     (default: all 60)
# Seeds come from fuzz/corpus/<target>/; what a run learns is kept in build/fuzz/corpus/<target>/, and a
# crashing input is written to build/fuzz/artifacts/<target>/ (add it to the seed corpus once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."

target="${1:-all}"
seconds="${2:-60}"
jobs="${VEXO_JOBS:-$(nproc)}"
dir=build/fuzz

# The fuzz build alone needs clang, libFuzzer and the sanitizer runtimes; the libraries come from the regular
# dependency list.
bash scripts/deps.sh
fuzz_packages=(clang-19 libfuzzer-19-dev libclang-rt-19-dev)
missing=()
for p in "${fuzz_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVEXO_FUZZ=ON -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_BENCH=OFF
cmake --build "$dir" -j "$jobs" --target vexo_fuzz

if [ "$target" = all ]; then
  targets=()
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
else
  targets=("$target")
fi

failed=()
for t in "${targets[@]}"; do
  program="$dir/fuzz/fuzz_$t"
  if [ ! -x "$program" ]; then echo "no fuzz target named $t" >&2; exit 2; fi
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t"
  echo "== fuzzing $t for ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$t/" "$dir/corpus/$t" "fuzz/corpus/$t"; then
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
echo "fuzzed without a failure: ${targets[*]}"
