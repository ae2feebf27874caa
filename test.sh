#!/usr/bin/env bash
# Sets up what is missing, builds the Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh

werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

cmake -S . -B build -G "Ninja Multi-Config" -DBRANNICK_WERROR=$werror >/dev/null
cmake --build build --config Debug -j2
ctest --test-dir build -C Debug --output-on-failure -j2 "$@"
