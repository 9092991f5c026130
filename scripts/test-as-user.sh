#!/usr/bin/env bash
# Runs the tests of a build that is already there as a normal user, so that nothing that needs
# root slips in unnoticed: CI runs as root. Root only: it makes the user (pellago-tester) when
# missing, lets it reach the source and the build, and hands it the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: test-as-user.sh BUILD_FOLDER [ctest arguments]}
shift
if [ "$(id -u)" != 0 ]; then
  echo "test-as-user.sh: run it as root; as a normal user, run the tests directly" >&2
  exit 2
fi
user=pellago-tester
id -u "$user" >/dev/null 2>&1 || useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
# The user may read the source and walk to it; the build folder becomes its own.
folder=$PWD
while [ "$folder" != / ]; do
  chmod o+x "$folder"
  folder=$(dirname "$folder")
done
chmod -R o+rX .
chown -R "$user:" "$build"
home=$(mktemp -d /tmp/pellago-tester.XXXXXX)
chown "$user:" "$home"
status=0
runuser -u "$user" -- env HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="$home" \
  ctest --test-dir "$build" --no-tests=error --output-on-failure --output-junit junit-as-user.xml "$@" || status=$?
python3 scripts/skipped.py "$build/junit-as-user.xml"
# Every program a test starts keeps its files in folders of the test's own: nothing of the
# player's may appear in the tester's home (its wear counts above all).
left=$(find "$home" -mindepth 1 -name '*pellago*' -print -quit 2>/dev/null || true)
if [ -n "$left" ]; then
  echo "a test wrote into the tester's own folders: $left"
  status=1
fi
rm -rf "$home"
exit $status
