#!/usr/bin/env bash
# Makes the two Debian packages and checks them as a user and a distribution would: the
# validators of each file kind; what each package holds and depends on; then, over a stand-in of
# the single package 1.2.0 and earlier shipped, install both, run, remove the windows programs
# alone, remove the rest, and nothing of either left under /usr. Where pellago or pellago-play is
# installed already, that copy is left as it is: the new packages' dependencies are resolved by
# apt-get without installing, and their programs are tried unpacked in a scratch folder instead.
# scripts/package-check.sh [PRESET]: from the package preset's build, or another (ci).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-package}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

mapfile -t debs < <(bash scripts/package.sh "$preset" | tail -n 2)
play=${debs[0]}
desktop=${debs[1]}
[[ "$play" == */pellago-play_*.deb && "$desktop" == */pellago_*.deb ]] || { echo "package.sh printed: ${debs[*]}"; exit 1; }
echo "packages: $play $desktop"
expected=$(dpkg-deb -f "$play" Version)

echo "--- validators"
desktop-file-validate packaging/*.desktop
for metainfo in "build/$preset"/packaging/*.metainfo.xml; do
  appstreamcli validate --no-net "$metainfo"
done
for page in "build/$preset"/packaging/man/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man page $page: $warnings"
    exit 1
  fi
done
for deb in "$play" "$desktop"; do
  lintian_status=0
  report=$(lintian --fail-on error "$deb" 2>&1) || lintian_status=$?
  grep -v 'root privileges' <<<"$report" || true
  [ "$lintian_status" -eq 0 ] || { echo "lintian reports errors in $deb"; exit 1; }
done
echo "lintian: no errors in either package"

echo "--- what each package holds and needs"
fail() { echo "$*"; exit 1; }
holds() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
play_files=$(holds "$play")
desktop_files=$(holds "$desktop")
for path in /usr/bin/pellago-play /usr/bin/relayboard /usr/share/man/man1/pellago-play.1.gz \
            /usr/share/man/man1/relayboard.1.gz /usr/share/pellago/examples/chase.seq \
            /usr/share/pellago/examples/pellago-show.service /usr/share/doc/pellago-play/README.md \
            /usr/share/doc/pellago-play/copyright /usr/share/doc/pellago-play/changelog.gz; do
  grep -qx "$path" <<<"$play_files" || fail "pellago-play lacks $path"
done
for path in /usr/bin/Pellago /usr/bin/PellagoHex /usr/share/applications/org.pellago.Pellago.desktop \
            /usr/share/metainfo/org.pellago.PellagoHex.metainfo.xml /usr/share/man/man1/Pellago.1.gz \
            /usr/share/doc/pellago/copyright /usr/share/doc/pellago/changelog.gz; do
  grep -qx "$path" <<<"$desktop_files" || fail "pellago lacks $path"
done
shared=$(comm -12 <(grep -v '/$' <<<"$play_files" | sort) <(grep -v '/$' <<<"$desktop_files" | sort))
[ -z "$shared" ] || fail "both packages hold: $shared"
play_depends=$(dpkg-deb -f "$play" Depends)
echo "pellago-play depends on: $play_depends"
if grep -Eq 'libqt6(widgets|gui|serialport)|libx11|fonts-' <<<"$play_depends"; then
  fail "pellago-play must not need a display or Qt SerialPort"
fi
grep -q 'libmosquitto' <<<"$play_depends" || fail "pellago-play does not depend on libmosquitto"
grep -q "pellago-play (= $expected)" <<<"$(dpkg-deb -f "$desktop" Depends)" || fail "pellago does not depend on pellago-play $expected"
for field in Breaks Replaces; do
  [ "$(dpkg-deb -f "$play" "$field")" = "pellago (<< 1.3.0~)" ] || fail "pellago-play's $field field is wrong"
done
echo "files and dependencies as meant"

# Runs the programs below a root folder (/ once installed) as a user would.
try_headless() {
  local root=$1
  local version
  version=$("$root/usr/bin/relayboard" --version)
  [ "$version" = "relayboard $expected" ] || fail "relayboard --version said '$version', not 'relayboard $expected'"
  echo "$version"
  [ "$("$root/usr/bin/pellago-play" --version)" = "pellago-play $expected" ] || fail "pellago-play --version is wrong"
  "$root/usr/bin/pellago-play" --dry-run "$root/usr/share/pellago/examples/blink.seq" | tail -n 1
}
try_windows() {
  local root=$1 status=0
  QT_QPA_PLATFORM=offscreen timeout 1 "$root/usr/bin/Pellago" || status=$?
  [ "$status" -eq 124 ] || fail "the packaged Pellago ended by itself (status $status)"
  echo "the packaged Pellago starts and stays up"
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for name in pellago pellago-play; do
  if installed "$name"; then
    echo "--- $name $(dpkg-query -W -f='${Version}' "$name") is installed here and stays as it is"
    apt-get install --simulate --no-install-recommends "./$play" "./$desktop" >/dev/null
    echo "their dependencies resolve"
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    dpkg-deb -x "$play" "$unpacked"
    dpkg-deb -x "$desktop" "$unpacked"
    try_headless "$unpacked"
    try_windows "$unpacked"
    echo "packages passed: validators clean, dependencies resolve, the unpacked programs run"
    exit 0
  fi
done

apt_get() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >/dev/null; }

echo "--- over the single package of 1.2.0"
# A stand-in with the old package's name, version and some of the paths that moved to
# pellago-play: installing the new two over it must take them over without a conflict.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
old=$scratch/old
mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/share/pellago/examples" "$old/usr/share/man/man1"
printf '#!/bin/sh\necho old\n' >"$old/usr/bin/pellago-play"
printf '#!/bin/sh\necho old\n' >"$old/usr/bin/Pellago"
chmod 755 "$old/usr/bin/pellago-play" "$old/usr/bin/Pellago"
cp examples/blink.seq "$old/usr/share/pellago/examples/"
gzip -9n <packaging/man/relayboard.1.in >"$old/usr/share/man/man1/relayboard.1.gz"
cat >"$old/DEBIAN/control" <<CONTROL
Package: pellago
Version: 1.2.0
Architecture: $(dpkg --print-architecture)
Maintainer: The Pellago developers <pellago@example.org>
Description: stand-in for the single package of 1.2.0
CONTROL
dpkg-deb --root-owner-group --build "$old" "$scratch/pellago_1.2.0.deb" >/dev/null
apt_get install -y "$scratch/pellago_1.2.0.deb"
old_files=$(dpkg-query -L pellago)
apt_get install -y --no-install-recommends "./$play" "./$desktop"
for name in pellago pellago-play; do
  [ "$(dpkg-query -W -f='${Version}' "$name")" = "$expected" ] || fail "$name $expected is not installed"
done
echo "both packages $expected installed over it"
installed_files=$(dpkg-query -L pellago-play pellago)
try_headless ""
try_windows ""

echo "--- remove the windows programs, then the rest"
apt_get purge -y pellago
[ ! -e /usr/bin/Pellago ] || fail "/usr/bin/Pellago is left after removing pellago"
try_headless ""
apt_get purge -y pellago-play
left=()
while IFS= read -r path; do
  # Shared folders such as /usr/share/man stay; every file and the packages' own folders go.
  if { [ -e "$path" ] || [ -L "$path" ]; } && { [ ! -d "$path" ] || [[ "$path" == */pellago* ]]; }; then
    left+=("$path")
  fi
done < <(printf '%s\n%s\n' "$installed_files" "$old_files" | sort -u)
if [ ${#left[@]} -ne 0 ]; then
  echo "left behind after removal: ${left[*]}"
  exit 1
fi
echo "packages passed: validators clean, hold and need what they should, install over 1.2.0, run, remove without a trace"
