#!/usr/bin/env bash
# The libFuzzer targets, built with clang in the test build (preset "test", build/test).
#   scripts/fuzz.sh [seconds-per-target]   builds them, then runs each for a while
#   scripts/fuzz.sh --build-only           builds them
#   scripts/fuzz.sh --run-only [seconds]   runs the built targets (the suite's smoke test,
#                                          so that a loaded machine's slow build cannot
#                                          spend the test's time limit)
# KOLVEX_FUZZ_DIR names the folder of the built targets (build/test/fuzz by default;
# the smoke test gives its own build tree's).
# Exits non-zero when a target finds a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."

build=yes
run=yes
case "${1:-}" in
  --build-only) run=no; shift ;;
  --run-only) build=no; shift ;;
esac
seconds=${1:-15}

if [[ $build == yes ]]; then
  cmake --preset test > /dev/null
  cmake --build --preset test --target fuzz_targets
fi
[[ $run == yes ]] || exit 0

folder=$(realpath -m "${KOLVEX_FUZZ_DIR:-build/test/fuzz}")
shopt -s nullglob
targets=("$folder"/*_fuzz)
if (( ${#targets[@]} == 0 )); then
  echo "fuzz: no targets in $folder; build them with scripts/fuzz.sh --build-only" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  name=$(basename "$target")
  mkdir -p "$work/$name"
  # New inputs go to the first folder; the seeds of fuzz/corpus are only read.
  corpora=(.)
  [[ -d fuzz/corpus/$name ]] && corpora+=("$PWD/fuzz/corpus/$name")
  echo "fuzz: $name for ${seconds}s"
  (cd "$work/$name" && "$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 "${corpora[@]}" 2>&1 | tail -n 12)
done
