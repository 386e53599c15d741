#!/usr/bin/env bash
# The libFuzzer targets, built apart with clang in build/fuzz.
#   scripts/fuzz.sh [seconds-per-target]   builds them, then runs each for a while
#   scripts/fuzz.sh --build-only           builds them (the test script's build step)
#   scripts/fuzz.sh --run-only [seconds]   runs the built targets (the suite's smoke test,
#                                          so that a loaded machine's slow build cannot
#                                          spend the test's time limit)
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
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKOLVEX_FUZZ=ON > /dev/null
  cmake --build build/fuzz --target fuzz_targets
fi
[[ $run == yes ]] || exit 0

shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzz)
if (( ${#targets[@]} == 0 )); then
  echo "fuzz: no targets in build/fuzz/fuzz; build them with scripts/fuzz.sh --build-only" >&2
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
  (cd "$work/$name" && "$OLDPWD/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 "${corpora[@]}" 2>&1 | tail -n 12)
done
