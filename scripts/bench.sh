#!/usr/bin/env bash
# Set-up, the release build (preset "release") of the benchmark programs,
# then each in turn, then Webpull against curl.
#
# parts_vs_sqlite (Kolvex against SQLite) takes its settings from the
# environment: KOLVEX_BENCH_SIZES, KOLVEX_BENCH_REPETITIONS,
# KOLVEX_BENCH_SECONDS, KOLVEX_BENCH_WORKS (see bench/parts_vs_sqlite.cpp).
# Arguments go to the Google Benchmark programs of Kolvex alone, e.g.
# --benchmark_filter=...
#
# search_steps_vs_sqlite (the op-amp search refined step by step, one
# criterion changed per step, its count and focused value range in Kolvex
# through the program's statements and in SQLite) prints its own table, also
# kept in build/release/bench-results/search_steps_vs_sqlite.txt; it reads
# KOLVEX_BENCH_SIZES (default 100000; 1000000 on request),
# KOLVEX_BENCH_REPETITIONS (default 30) and KOLVEX_BENCH_STEPS (default 5).
#
# shared_record_changes (single-record changes on a shared table, Kolvex's
# journal against SQLite's rollback journal, unsynced and synced) runs in
# build/release, on disk, and prints its own table, also kept in
# build/release/bench-results/shared_record_changes.txt.
#
# join_shapes_vs_sqlite (joins of many small tables: seven with IN lists
# and OR chains, chains of 19 and 20 equalities, the rows compared at every
# execution) prints its own table, also kept in
# build/release/bench-results/join_shapes_vs_sqlite.txt; it reads
# KOLVEX_BENCH_REPETITIONS (default 5) and KOLVEX_BENCH_STEPS (default 3).
#
# peak_memory (the peak resident memory of Kolvex and of SQLite, each in a
# process of its own with the same cache budget, over parts_vs_sqlite's
# reading works and over an index build) prints its own table, also kept in
# build/release/bench-results/peak_memory.txt; it reads KOLVEX_BENCH_SIZES
# (default 1000000), KOLVEX_BENCH_REPETITIONS (default 3) and
# KOLVEX_BENCH_STEPS (steps per work, default 20).
#
# program_path (Kestrova itself through its widgets on a large op-amp
# table: start-up, the list, the search's counts, ranges and focus changes,
# the detail panes, peak memory) runs last of the engine's and prints its
# own table, also kept in build/release/bench-results/program_path.txt;
# KESTROVA_BENCH_PARTS (default 100000; a list such as 100000,1000000 runs
# it once per size) and KESTROVA_BENCH_REPETITIONS (default 15) set it.
#
# The programs' own reports go to build/release/bench-results/; the one
# table of every figure (work, rows, cursor mode, Kolvex and SQLite medians
# with their spread, ratio Kolvex / SQLite, SQLite's plan) is printed and
# written to build/release/bench-table.txt. The machine's load is printed
# before and after: figures from a busy machine are noisier.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release > /dev/null
programs=(core_random_read btree_lookup index_range_count)
cmake --build --preset release --target parts_vs_sqlite search_steps_vs_sqlite \
  shared_record_changes peak_memory join_shapes_vs_sqlite program_path "${programs[@]}" webpull

results=build/release/bench-results
rm -rf "$results"
mkdir -p "$results"
echo "bench: load before: $(uptime)" >&2
for program in "${programs[@]}"; do
  binary=build/release/bench/$program
  [[ -x "$binary" ]] || continue
  echo "bench: $program" >&2
  "$binary" --benchmark_out="$results/$program.json" --benchmark_out_format=json "$@" \
    > "$results/$program.txt" || echo "bench: $program failed (see $results/$program.txt)" >&2
done
echo "bench: parts_vs_sqlite" >&2
build/release/bench/parts_vs_sqlite "$results/parts_vs_sqlite.jsonl" \
  > "$results/parts_vs_sqlite.txt" ||
  echo "bench: parts_vs_sqlite failed (see $results/parts_vs_sqlite.txt and above)" >&2
echo "bench: search_steps_vs_sqlite" >&2
build/release/bench/search_steps_vs_sqlite | tee "$results/search_steps_vs_sqlite.txt" ||
  echo "bench: search_steps_vs_sqlite failed (see above)" >&2
echo "bench: join_shapes_vs_sqlite" >&2
build/release/bench/join_shapes_vs_sqlite | tee "$results/join_shapes_vs_sqlite.txt" ||
  echo "bench: join_shapes_vs_sqlite failed (see above)" >&2
echo "bench: peak_memory" >&2
build/release/bench/peak_memory | tee "$results/peak_memory.txt" ||
  echo "bench: peak_memory failed (see above)" >&2
echo "bench: shared_record_changes" >&2
(cd build/release && bench/shared_record_changes) | tee "$results/shared_record_changes.txt" ||
  echo "bench: shared_record_changes failed (see above)" >&2
IFS=, read -ra pathSizes <<< "${KESTROVA_BENCH_PARTS:-100000}"
for parts in "${pathSizes[@]}"; do
  echo "bench: program_path on $parts op amps" >&2
  build/release/bench/program_path "$parts" | tee -a "$results/program_path.txt" ||
    echo "bench: program_path on $parts op amps failed (see above)" >&2
done
echo "bench: load after: $(uptime)" >&2
shopt -s nullglob
python3 bench/ratio_table.py "$results"/*.json "$results"/*.jsonl | tee build/release/bench-table.txt

echo "bench: webpull against curl"
webpull/bench/webpull_vs_curl.sh build/release/webpull/webpull
