#!/usr/bin/env bash
# Makes the Debian package and checks it as a user and a distribution would: the validators of
# each file kind, then install, run, remove, and nothing of it left under /usr.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb"

echo "--- validators"
desktop-file-validate packaging/*.desktop
for metainfo in build/package/packaging/*.metainfo.xml; do
  appstreamcli validate --no-net "$metainfo"
done
for page in build/package/packaging/man/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man page $page: $warnings"
    exit 1
  fi
done
lintian_status=0
report=$(lintian --fail-on error "$deb" 2>&1) || lintian_status=$?
grep -v 'root privileges' <<<"$report" || true
[ "$lintian_status" -eq 0 ] || { echo "lintian reports errors"; exit 1; }
echo "lintian: no errors"

echo "--- install"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb" >/dev/null
installed=$(dpkg-query -L pellago)
version=$(/usr/bin/relayboard --version)
expected="relayboard $(dpkg-query -W -f='${Version}' pellago)"
[ "$version" = "$expected" ] || { echo "relayboard --version said '$version', not '$expected'"; exit 1; }
echo "$version"
[ "$(/usr/bin/pellago-play --version)" = "pellago-play ${expected#relayboard }" ] || { echo "pellago-play --version is wrong"; exit 1; }
/usr/bin/pellago-play --dry-run /usr/share/pellago/examples/blink.seq | tail -n 1
status=0
QT_QPA_PLATFORM=offscreen timeout 1 /usr/bin/Pellago || status=$?
[ "$status" -eq 124 ] || { echo "the installed Pellago ended by itself (status $status)"; exit 1; }
echo "the installed Pellago starts and stays up"

echo "--- remove"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y pellago >/dev/null
left=()
while IFS= read -r path; do
  # Shared folders such as /usr/share/man stay; every file and the package's own folders go.
  if { [ -e "$path" ] || [ -L "$path" ]; } && { [ ! -d "$path" ] || [[ "$path" == */pellago ]]; }; then
    left+=("$path")
  fi
done <<<"$installed"
if [ ${#left[@]} -ne 0 ]; then
  echo "left behind after removal: ${left[*]}"
  exit 1
fi
echo "package passed: validators clean, installs, runs, removes without a trace"
