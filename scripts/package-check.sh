#!/usr/bin/env bash
# Makes the Debian package and checks it as a user and a distribution would: the validators of
# each file kind, then install, run, remove, and nothing of it left under /usr. Where pellago is
# installed already, that copy is left as it is: the new package's dependencies are resolved by
# apt-get without installing, and its programs are tried unpacked in a scratch folder instead.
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

# Runs the programs below a root folder (/ once installed) as a user would.
try_programs() {
  local root=$1 expected=$2
  local version
  version=$("$root/usr/bin/relayboard" --version)
  [ "$version" = "relayboard $expected" ] || { echo "relayboard --version said '$version', not 'relayboard $expected'"; exit 1; }
  echo "$version"
  [ "$("$root/usr/bin/pellago-play" --version)" = "pellago-play $expected" ] || { echo "pellago-play --version is wrong"; exit 1; }
  "$root/usr/bin/pellago-play" --dry-run "$root/usr/share/pellago/examples/blink.seq" | tail -n 1
  local status=0
  QT_QPA_PLATFORM=offscreen timeout 1 "$root/usr/bin/Pellago" || status=$?
  [ "$status" -eq 124 ] || { echo "the packaged Pellago ended by itself (status $status)"; exit 1; }
  echo "the packaged Pellago starts and stays up"
}

expected=$(dpkg-deb -f "$deb" Version)
if dpkg-query -W -f='${Status}' pellago 2>/dev/null | grep -q 'install ok installed'; then
  echo "--- pellago $(dpkg-query -W -f='${Version}' pellago) is installed here and stays as it is"
  apt-get install --simulate --no-install-recommends "./$deb" >/dev/null
  echo "its dependencies resolve"
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$deb" "$unpacked"
  try_programs "$unpacked" "$expected"
  echo "package passed: validators clean, dependencies resolve, the unpacked programs run"
  exit 0
fi

echo "--- install"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb" >/dev/null
installed=$(dpkg-query -L pellago)
try_programs "" "$expected"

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
