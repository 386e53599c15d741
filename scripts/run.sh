#!/usr/bin/env bash
# Set-up and the release build of everything.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release
cmake --build --preset release

echo
echo "Built in build/release: the Kolvex engine libraries and Webpull."
echo "Run Webpull as: build/release/webpull/webpull URL destination"
echo "The Kestrova program itself is not built yet."
