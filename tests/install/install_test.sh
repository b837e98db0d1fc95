#!/usr/bin/env bash
# Installs the build the way a user does and checks that the installed
# tools work with no environment prepared: shotmeta --version, the manual
# page, and regina loading both REXX modules with LD_LIBRARY_PATH empty.
#
#   install_test.sh cmake BUILD_DIR   `cmake --install BUILD_DIR --prefix
#                                     /usr/local`, as the README says
#   install_test.sh deb BUILD_DIR     `cpack -G DEB`, lintian (no errors),
#                                     the packages' dependencies against what
#                                     their files load, `apt-get install
#                                     ./*.deb` into a throw-away root
#   install_test.sh deb-fresh BUILD_DIR
#                                     the packages into a fresh Debian made
#                                     by debootstrap from the machine's
#                                     mirror (minbase, ~200 MB, a minute or
#                                     two): apt-get must find every
#                                     dependency itself. Downloads, so it
#                                     runs only with INSTALL_TEST_FRESH_ROOT=1
#                                     (CI sets it); skipped otherwise.
#
# Nothing on the machine changes: everything happens in a private mount
# namespace (unshare -m). For `cmake`, /usr/local is a fresh tmpfs and /etc
# an overlay, so the install and its ldconfig run land in memory. For `deb`
# the whole root file system is an overlay (writes go to a tmpfs) and the
# packages are installed into it with chroot; this is the host's Debian
# with its packages, which the dependency check makes up for: every library
# a packaged file needs must come from a package named in Depends. Needs
# root and a kernel that allows mount namespaces and overlayfs; exit 77
# (skipped) otherwise.
set -euo pipefail
mode=${1:?mode}
build=$(cd "${2:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
image=$source_dir/examples/data/pxkfuncs-rose.png

skip() {
  echo "skipped: $*" >&2
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ $(id -u) == 0 ]] || skip "needs root (mount namespace, package install)"
unshare -m true 2>/dev/null || skip "mount namespaces are not allowed here"

work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$here/load_both.rexx" "$image" "$work/"

# The checks, run inside the installed system with a clean environment.
cat >"$work/checks.sh" <<'CHECKS'
set -euo pipefail
cd "$1"
export PATH=/usr/local/bin:/usr/bin:/bin LD_LIBRARY_PATH=
echo "--- shotmeta --version"
shotmeta --version | tee version.txt
grep -q '^shotmeta [0-9]' version.txt
grep -q 'MIT License' version.txt
echo "--- man shotmeta"
if command -v man >/dev/null; then
  MANPAGER=cat MANWIDTH=80 man shotmeta >man.txt 2>&1
  head -5 man.txt
else
  page=$(find /usr/share/man /usr/local/share/man -name 'shotmeta.1*' | head -1)
  zcat -f "$page" >man.txt
  head -5 man.txt
fi
grep -q 'shotmeta' man.txt && grep -qi 'exif' man.txt
echo "--- regina load_both.rexx (LD_LIBRARY_PATH='$LD_LIBRARY_PATH')"
regina ./load_both.rexx "$PWD/pxkfuncs-rose.png"
if [[ ${2:-} == runtime-only ]]; then
  echo "all checks passed (runtime)"
  exit 0
fi
echo "--- pkg-config"
pkg-config --modversion pxk remfile
pkg-config --libs pxk remfile
echo "--- a C program built against both libraries"
# Calls into both libraries, so a link that drops one of them (or a
# remfile.h whose error numbers or thread-local ftperrno differ from the
# library's) fails here: a mode other than 0 and 1 is refused before any
# connection, with FTPCOMMAND.
cat >use.c <<'C'
#include <pxk.h>
#include <remfile.h>
#include <stdio.h>
int main(void) {
    Pxk_init();
    const int codec = Pxk_version();
    Pxk_deinit();
    const int rc = ftpsetactivemode("127.0.0.1", "u", "p", "", 7);
    printf("codec %d, ftpsetactivemode %d, ftperrno %d\n", codec, rc, ftperrno);
    return codec == PXK_LIBRARY_VERSION && rc == -1 && ftperrno == FTPCOMMAND ? 0 : 1;
}
C
cc -o use use.c $(pkg-config --cflags --libs pxk remfile)
./use
echo "--- a CMake project using both packages"
mkdir cm
cat >cm/CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.25)
project(use C)
find_package(pxk 1 REQUIRED)
find_package(remfile 1 REQUIRED)
add_executable(use ../use.c)
target_link_libraries(use PRIVATE pxk::pxk remfile::remfile)
CM
cmake -S cm -B cm/build -G Ninja >cm.log 2>&1 || { cat cm.log; exit 1; }
cmake --build cm/build >>cm.log 2>&1 || { cat cm.log; exit 1; }
cm/build/use
echo "all checks passed"
CHECKS

cmake_mode() {
  unshare -m bash -s "$build" "$work" <<'NS'
set -euo pipefail
build=$1 work=$2
mount --make-rprivate /
mkdir "$work/etc-upper" "$work/etc-work"
mount -t tmpfs tmpfs "$work/etc-upper"
mkdir "$work/etc-upper/u" "$work/etc-upper/w"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper/u,workdir=$work/etc-upper/w" /etc
mount -t tmpfs tmpfs /usr/local
cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
grep -- '-- Ran ldconfig' "$work/install.log"
bash "$work/checks.sh" "$work"
NS
}

# True if the Depends field $1 names package $2 (alternatives included).
depends_on() {
  local item
  while IFS= read -r item; do
    item=${item#"${item%%[![:space:]]*}"}
    [[ ${item%% *} == "$2" ]] && return 0
  done < <(tr ',|' '\n\n' <<<"$1")
  return 1
}

deb_mode() {
  command -v dpkg-shlibdeps >/dev/null || skip "dpkg-dev is not installed"
  mkdir "$work/pkg"
  (cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  local debs=("$work"/pkg/*.deb)
  ((${#debs[@]} >= 1)) && [[ -e ${debs[0]} ]] || fail "cpack made no package"
  ls -l "${debs[@]}"

  # lintian is one of the test packages (scripts/deps.sh); a machine
  # without it cannot make this check, and says so rather than pass.
  command -v lintian >/dev/null || skip "lintian is not installed"
  echo "--- lintian"
  local lint_status=0
  lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.raw" 2>&1 || lint_status=$?
  grep -v 'root privileges' "$work/lintian.raw" | tee "$work/lintian.txt" || true
  ! grep -q '^E:' "$work/lintian.txt" || fail "lintian reports errors"
  # Error tags (refused above) are what makes lintian answer 1; any other
  # non-zero status means it could not check the packages at all.
  ((lint_status == 0)) || fail "lintian did not check the packages (status $lint_status)"

  echo "--- dependencies against what the packaged files load"
  local ours=() deb
  for deb in "${debs[@]}"; do ours+=("$(dpkg-deb -f "$deb" Package)"); done
  ldconfig -p >"$work/ldcache"
  for deb in "${debs[@]}"; do
    local name depends tree lib path owner
    name=$(dpkg-deb -f "$deb" Package)
    depends=$(dpkg-deb -f "$deb" Depends)
    tree=$work/pkg/x-$name
    dpkg-deb -x "$deb" "$tree"
    while IFS= read -r -d '' f; do
      readelf -h "$f" >/dev/null 2>&1 || continue
      for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        # Our own libraries come with the package itself.
        if find "$work"/pkg/x-* -name "$lib" | grep -q .; then continue; fi
        path=$(awk -v l="$lib" '$1 == l && /x86-64/ { print $NF; exit }' "$work/ldcache")
        [[ -n $path ]] || fail "$name: ${f#"$tree"} needs $lib, which this machine lacks"
        owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1) ||
          owner=$(dpkg -S "$path" | head -1 | cut -d: -f1)
        depends_on "$depends" "$owner" || fail "$name: ${f#"$tree"} needs $lib from $owner, not in Depends: $depends"
      done
    done < <(find "$tree" -type f -print0)
    echo "$name: Depends: $depends"
  done

  echo "--- apt-get install into a throw-away root"
  unshare -m bash -s "$work" <<'NS'
set -euo pipefail
work=$1
mount --make-rprivate /
root=$work/root
mkdir "$work/layers" "$root"
mount -t tmpfs tmpfs "$work/layers"
mkdir "$work/layers/u" "$work/layers/w"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layers/u,workdir=$work/layers/w" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mkdir -p "$root/tmp/check"
cp "$work"/pkg/*.deb "$work"/checks.sh "$work"/load_both.rexx "$work"/pxkfuncs-rose.png "$root/tmp/check/"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  bash -c 'apt-get install -y -q --no-install-recommends /tmp/check/*.deb' \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
tail -3 "$work/apt.log"
chroot "$root" dpkg -L shotmeta-rexx-tools | grep -E 'bin/shotmeta$|libpxkfuncs.so$|libxferlib.so$'
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp bash /tmp/check/checks.sh /tmp/check
NS
}

# The packages, built as in `deb`, into a fresh minimal Debian.
deb_fresh_mode() {
  [[ ${INSTALL_TEST_FRESH_ROOT:-} == 1 ]] || skip "set INSTALL_TEST_FRESH_ROOT=1 to debootstrap a fresh root (downloads ~100 MB)"
  command -v debootstrap >/dev/null || skip "debootstrap is not installed"
  local mirror suite
  # The machine's own Debian mirror (the only network CI has): the first
  # archive URI of its apt sources that is not the security archive.
  mirror=$({
    awk '$1 == "URIs:" { for (i = 2; i <= NF; i++) print $i }' /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | grep -i debian | grep -v -i security | head -1) || true
  mirror=${mirror:-http://deb.debian.org/debian}
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mkdir "$work/pkg"
  (cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  echo "--- debootstrap $suite from $mirror"
  # In a mount namespace of its own, so whatever debootstrap and the chroot
  # mount ends with it, even when a step fails half-way.
  unshare -m bash -s "$work" "$suite" "$mirror" <<'NS'
set -euo pipefail
work=$1 root=$1/root suite=$2 mirror=$3
mount --make-rprivate /
start=$SECONDS
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; exit 1; }
echo "fresh root in $((SECONDS - start)) s"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/tmp/check"
cp "$work"/pkg/*.deb "$work"/checks.sh "$work"/load_both.rexx "$work"/pxkfuncs-rose.png "$root/tmp/check/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp DEBIAN_FRONTEND=noninteractive "$@"; }
start=$SECONDS
in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
# Recommends come along (regina-rexx), as for a user; man-db for `man`.
in_root bash -c 'apt-get install -y -q /tmp/check/*.deb man-db' >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
grep -E '^(Setting up|The following NEW)' "$work/apt.log" | head -40
echo "installed in $((SECONDS - start)) s"
in_root bash /tmp/check/checks.sh /tmp/check runtime-only
NS
}

case $mode in
cmake) cmake_mode ;;
deb) deb_mode ;;
deb-fresh) deb_fresh_mode ;;
*) fail "unknown mode $mode" ;;
esac
