#!/usr/bin/env bash
# Builds the Debian package of an executable (make package):
#   packaging/build-deb.sh EXECUTABLE OUTDIR
# writes OUTDIR/tarnwick_<version>_<arch>.deb and prints its path. The
# version is the project's (CMakeLists.txt). Depends: is computed from the
# executable's shared libraries by dpkg-shlibdeps. Files belong to root
# (dpkg-deb --root-owner-group; no fakeroot needed). File times are the
# last commit's, so the same tree gives the same package.
# TARNWICK_DEB_FAST=1 compresses with gzip -1 instead of xz: the package
# test's choice, many times faster on a large executable.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 EXECUTABLE OUTDIR" >&2
  exit 2
fi
exe=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

version=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
# Whoever ships the package puts their own address here.
maintainer=${TARNWICK_DEB_MAINTAINER:-"Tarnwick maintainers <tarnwick@example.org>"}
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps looks for debian/control and the package tree under debian/.
mkdir -p "$work/debian"
printf 'Source: tarnwick\n\nPackage: tarnwick\nArchitecture: any\n' >"$work/debian/control"
pkg=$work/debian/tarnwick
umask 022

install -D -m 0755 "$exe" "$pkg/usr/bin/tarnwick"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/tarnwick"
install -D -m 0644 "$here/tarnwick.service" "$pkg/lib/systemd/system/tarnwick.service"
install -D -m 0644 "$here/copyright" "$pkg/usr/share/doc/tarnwick/copyright"
mkdir -p "$pkg/usr/share/man/man1"
gzip -9n <"$here/tarnwick.1" >"$pkg/usr/share/man/man1/tarnwick.1.gz"
{
  echo "tarnwick ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$pkg/usr/share/doc/tarnwick/changelog.gz"
chmod 0644 "$pkg/usr/share/man/man1/tarnwick.1.gz" "$pkg/usr/share/doc/tarnwick/changelog.gz"

mkdir -p "$pkg/DEBIAN"
for script in postinst prerm postrm; do
  install -m 0755 "$here/$script" "$pkg/DEBIAN/$script"
done

depends=$(cd "$work" && dpkg-shlibdeps -O -e"debian/tarnwick/usr/bin/tarnwick" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
if [[ -z $depends ]]; then
  echo "dpkg-shlibdeps found no dependencies for $exe" >&2
  exit 1
fi
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)

cat >"$pkg/DEBIAN/control" <<CONTROL
Package: tarnwick
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: admin
Priority: optional
Description: web viewer for log files, run as a system service
 Tarnwick reads log files through a web browser. It runs as the systemd
 service tarnwick.service, serves its dashboard on port 1714 and reads
 local log files, folders and wildcard patterns in place, one page at a
 time however large they are: paging, searches, following a growing log,
 bookmarks and export, with every line coloured by its level.
 .
 Its data (settings, the login, log sources) lives in /var/lib/tarnwick,
 which is removed only when the package is purged.
CONTROL
chmod 0644 "$pkg/DEBIAN/control"
(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$pkg/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/tarnwick_${version}_${arch}.deb
compression=(-Zxz)
[[ ${TARNWICK_DEB_FAST:-0} == 1 ]] && compression=(-Zgzip -z1)
dpkg-deb --root-owner-group "${compression[@]}" --build "$pkg" "$deb" >/dev/null
echo "$deb"
