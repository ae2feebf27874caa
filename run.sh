#!/usr/bin/env bash
# Sets up what is missing, builds Release into build/ and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build -G "Ninja Multi-Config" >/dev/null
# The programs of the main job; the tests are ./test.sh's.
cmake --build build --config Release -j2 --target brannick-cli brannick-meter codec_bench

exec bash scripts/main-job.sh "$@"
