#!/usr/bin/env bash
# The main job: a real session. Without arguments it starts the simulated meter on a free loopback
# port and runs the command-line client against it: the object list with the full trace, then a
# few reads. With arguments they go to brannick-cli unchanged, to talk to a real meter instead,
# for example: ./run.sh --tcp 192.0.2.10:4059 --client 16 objects
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
cli="$bin/brannick-cli"

if [ $# -gt 0 ]; then
  exec "$cli" "$@"
fi

log=$(mktemp)
meter_pid=""
cleanup() {
  if [ -n "$meter_pid" ]; then kill "$meter_pid" 2>/dev/null || true; wait "$meter_pid" 2>/dev/null || true; fi
  rm -f "$log"
}
trap cleanup EXIT

"$bin/brannick-meter" --host 127.0.0.1 --port 0 >"$log" 2>&1 &
meter_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$log" 2>/dev/null && break
  sleep 0.05
done
address=$(sed -n 's/^listening on //p' "$log" | head -n 1)
if [ -z "$address" ]; then
  echo "the simulated meter did not start:" >&2
  cat "$log" >&2
  exit 1
fi

step() { echo; echo "\$ brannick-cli $*"; "$cli" "$@"; }

echo "Simulated meter listening on $address"
step --tcp "$address" --trace objects
step --tcp "$address" get 0.0.1.0.0.255 8 2
step --tcp "$address" get 1.0.1.8.0.255 3 2
step --tcp "$address" get 1.0.99.1.0.255 7 2 --selector 2 --parameters \
  '<Structure Qty="4"><DoubleLongUnsigned Value="00000001"/><DoubleLongUnsigned Value="00000003"/><LongUnsigned Value="0001"/><LongUnsigned Value="0000"/></Structure>'
