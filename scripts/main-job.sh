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
  echo "Decoding the APDU C0 01 C1 00 08 00 00 01 00 00 FF 02 00 (get the clock time):"
  "$bin/brannick-cli" pdu2xml C0 01 C1 00 08 00 00 01 00 00 FF 02 00
  echo "Decoding a bare data value (FF and the data):"
  "$bin/brannick-cli" pdu2xml FF 02 02 12 00 01 09 06 00 00 28 00 00 FF
fi
if [ -x "$bin/brannick-cli" ]; then
  echo "And back from XML to octets:"
  "$bin/brannick-cli" pdu2xml C0 01 C1 00 08 00 00 01 00 00 FF 02 00 | "$bin/brannick-cli" xml2pdu -
fi
