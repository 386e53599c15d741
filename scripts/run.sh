#!/usr/bin/env bash
# Set-up and the release build of everything.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release
cmake --build --preset release

echo
echo "Built: the Kolvex engine libraries and webpull (build/release/webpull/webpull)."
echo "The Kestrova program itself is not there yet, so there is nothing to start."
