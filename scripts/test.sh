#!/usr/bin/env bash
# Set-up, the sanitizer build (preset "test", clang, the fuzz targets included),
# then every test through ctest. The tests only run what this build step made, so that
# a loaded machine slows them down without pushing a build into a test's limit.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset test
cmake --build --preset test
ctest --preset test -j "$(nproc)"
