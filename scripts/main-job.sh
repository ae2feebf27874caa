#!/usr/bin/env bash
# The main job. Until a simulated meter and a full client exist, it shows what the build offers:
# converting an APDU from octets to XML and back with brannick-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
echo "Brannick $(cat VERSION 2>/dev/null || echo 5.0) - built programs in $bin:"
ls -1 "$bin" | grep -E '^brannick-' || true
if [ -x "$bin/brannick-cli" ]; then
  echo
  echo "Decoding the data value 02 02 12 00 01 09 06 00 00 28 00 00 FF:"
  "$bin/brannick-cli" data2xml 02 02 12 00 01 09 06 00 00 28 00 00 FF
fi
