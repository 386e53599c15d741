#!/usr/bin/env bash
# Set-up, the release build (preset "release"), then every benchmark program
# in build/release/bench, one after another (arguments go to each program,
# e.g. --benchmark_filter=...), then Webpull against curl.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release > /dev/null
cmake --build --preset release
for program in build/release/bench/*; do
  [[ -f "$program" && -x "$program" ]] || continue
  echo "bench: $(basename "$program")"
  "$program" "$@"
done

echo "bench: webpull against curl"
webpull/bench/webpull_vs_curl.sh build/release/webpull/webpull
