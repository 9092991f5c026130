#!/bin/sh
# A program started as a user would, sent each ending signal in turn: it must ignore SIGPIPE
# and SIGXFSZ (writes fail with their error instead), and end its event loop cleanly, status 0,
# on SIGTERM, SIGINT and SIGHUP.
# Usage: endsbysignal_test.sh PROGRAM [ARGUMENTS...]
set -u
failed=0
for sig in TERM INT HUP; do
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 1.5
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: $1 did not keep running"; failed=1; continue
  fi
  ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$pid/status")
  # Bit n-1 of the mask is signal n: SIGPIPE is 13, SIGXFSZ is 25.
  if [ $(( 0x$ignored >> 12 & 1 )) -ne 1 ] || [ $(( 0x$ignored >> 24 & 1 )) -ne 1 ]; then
    echo "FAIL: $1 does not ignore SIGPIPE and SIGXFSZ (SigIgn $ignored)"; failed=1
  fi
  kill -s "$sig" "$pid"
  status=0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $1 ended with status $status on SIG$sig"; failed=1
  else
    echo "ok: $1 ended cleanly on SIG$sig"
  fi
done
exit $failed
