#!/usr/bin/env bash
# Set-up, the release build (preset "release") of the benchmark programs,
# then each program in build/release/bench in turn (arguments go to each
# program, e.g. --benchmark_filter=...), then Webpull against curl.
#
# The programs' own reports go to build/release/bench-results/; the one
# table of every figure (work, rows, Kolvex, SQLite, ratio Kolvex / SQLite)
# is printed and written to build/release/bench-table.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release > /dev/null
programs=(core_random_read btree_lookup index_range_count parts_vs_sqlite)
cmake --build --preset release --target "${programs[@]}" webpull

results=build/release/bench-results
rm -rf "$results"
mkdir -p "$results"
for program in "${programs[@]}"; do
  binary=build/release/bench/$program
  [[ -x "$binary" ]] || continue
  echo "bench: $program" >&2
  "$binary" --benchmark_out="$results/$program.json" --benchmark_out_format=json "$@" \
    > "$results/$program.txt" || echo "bench: $program failed (see $results/$program.txt)" >&2
done
python3 bench/ratio_table.py "$results"/*.json | tee build/release/bench-table.txt

echo "bench: webpull against curl"
webpull/bench/webpull_vs_curl.sh build/release/webpull/webpull
