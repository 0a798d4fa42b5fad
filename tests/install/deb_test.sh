#!/usr/bin/env bash
# deb_test.sh BUILD_DIR WORK_DIR: makes the Debian package with cpack, checks
# its layout and its dependencies (Debian's own package names), installs it
# with dpkg into a scratch root and plays the demo scene from there.
set -euo pipefail
build=$1
work=$(mktemp -d "$2/deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/vuvaziv_*.deb)
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/bin/vuvaziv /usr/bin/bink-encode \
            "/usr/lib/$arch/libvzhost.so.0" "/usr/lib/$arch/libvzplatform.so.0.1.0" \
            "/usr/lib/$arch/vuvaziv/libVuvaZIV.so" "/usr/lib/$arch/vuvaziv/libvzcli.so" \
            "/usr/lib/$arch/vuvaziv/libvzmedia_ffmpeg.so" "/usr/lib/$arch/pkgconfig/vuvaziv.pc" \
            /usr/include/vuvaziv/host/fre.h /usr/share/doc/vuvaziv/copyright /usr/share/man/man1/vuvaziv.1; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
! grep -q '_internal' <<<"$contents" || fail "an internal library is in the package"

# Every dependency is a package of this Debian release (installed here, since
# the build needed it), with a version bound from its shlibs.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package names no dependencies"
for name in $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g' | grep .); do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
    fail "dependency $name is not a package installed on this Debian"
done
for name in libavcodec59 libsdl2-2.0-0 libegl1 libgl1-mesa-dri; do
  grep -qw "$name" <<<"$depends" || fail "the dependencies leave out $name: $depends"
done

# dpkg itself installs it into a scratch root (its own package database).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless --force-not-root \
     -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
dpkg --root="$root" -s vuvaziv | grep -q '^Status: install ok installed' || fail "dpkg does not list vuvaziv"

out=$(SDL_AUDIODRIVER=dummy "$root/usr/bin/vuvaziv" play --frames 3 --png "$work/shots" 2>&1) ||
  { echo "$out"; fail "the installed vuvaziv play failed"; }
grep -q 'shown 3 frames' <<<"$out" || { echo "$out"; fail "no closing line"; }
[ "$(ls "$work/shots" | wc -l)" -eq 3 ] || fail "not 3 PNGs"
echo "deb_test: $(basename "$deb") installs and plays"
