#!/usr/bin/env bash
# Set-up, the sanitizer build (preset "test") and every test through ctest.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset test
cmake --build --preset test
ctest --preset test -j "$(nproc)"
