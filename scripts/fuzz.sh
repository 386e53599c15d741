#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (folder build/fuzz) and runs each one
# for a short time: scripts/fuzz.sh [seconds-per-target]. Exits non-zero when a
# target finds a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKOLVEX_FUZZ=ON > /dev/null
cmake --build build/fuzz --target fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$work/$name"
  echo "fuzz: $name for ${seconds}s"
  (cd "$work/$name" && "$OLDPWD/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 . 2>&1 | tail -n 12)
done
