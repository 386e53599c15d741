#!/usr/bin/env bash
# Set-up and the release build of everything.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release
cmake --build --preset release

# The sample parts database, beside where the program will be.
build/release/data/kestrova_data --content data/content --out build/release/Data

echo
echo "Built in build/release: the Kolvex engine libraries, Webpull and the data folder Data."
echo "Run Webpull as: build/release/webpull/webpull URL destination"
echo "The Kestrova program itself is not built yet."
