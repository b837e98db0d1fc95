#!/usr/bin/env bash
# The one list of Debian packages this project needs, and the function that
# installs what is missing. Sourced by scripts/demo.sh and scripts/test.sh.
#
#   deps_install demo   build tools, codec and interpreter libraries, the
#                       embedded FTP server of the demo
#   deps_install test   all of the above, plus the peers and oracles the tests
#                       and benchmarks compare against

DEMO_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libssh2-1-dev
  regina-rexx libregina3-dev
  libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev libwebp-dev libdeflate-dev libisal-dev liblcms2-dev
  libheif-dev libjxl-dev libbrotli-dev
  python3 python3-pyftpdlib
  libimage-exiftool-perl
)

TEST_PACKAGES=(
  "${DEMO_PACKAGES[@]}"
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  exiv2 jhead imagemagick netpbm libvips-tools pngcheck libjpeg-turbo-progs webp
  libheif-examples libjxl-tools libavif-bin python3-pil
  vsftpd curl iproute2 procps
  # the peer of the incremental mirror's benchmark (bench/ftp/mirror.sh)
  lftp
  # SFTP: the tests start their own sshd (never the system's; see
  # deps_install) and an asyncssh server; the client tools make keys, run
  # an agent and are the benchmark's peers (sftp; curl has SFTP too).
  openssh-server openssh-client python3-asyncssh
  openssl
  # proftpd itself conflicts with vsftpd as a package: the tests fetch its
  # .debs (apt-get download) and run it unpacked; these are its libraries.
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23
  libacl1 libcap2 libidn2-0 libncursesw6
  valgrind time
  python3-pil locales
  # Real colour profiles for the colour conversion tests: RGB, Adobe RGB
  # compatible and grey (icc-profiles-free, colord-data), CMYK and grey
  # (libgs-common, ghostscript's profiles without ghostscript).
  icc-profiles-free colord-data libgs-common
  lintian man-db chromium debootstrap
  # The Debian package build: dpkg-shlibdeps and the `file` utility CPack asks for.
  dpkg-dev file
)

# openssh-server is installed for the tests, which start sshd themselves on
# 127.0.0.1 with their own configuration. Its package enables a system
# sshd on port 22 of every interface: the policy-rc.d above keeps it from
# starting during the install, and this disables it for later boots and
# stops one that a policy of the machine's own let start anyway.
deps_no_system_sshd() {
  "$@" systemctl disable ssh.service ssh.socket >/dev/null 2>&1 || true
  "$@" update-rc.d ssh disable >/dev/null 2>&1 || true
  if [[ -d /run/systemd/system ]]; then
    "$@" systemctl stop ssh.service ssh.socket >/dev/null 2>&1 || true
  elif [[ -x /etc/init.d/ssh ]]; then
    "$@" /etc/init.d/ssh stop >/dev/null 2>&1 || true
  fi
}

deps_install() {
  local which=$1 missing=() pkg
  local -n list="${which^^}_PACKAGES"
  for pkg in "${list[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
  fi
  # Installing vsftpd would otherwise start a system FTP server on port 21
  # of every interface; the tests start their own on 127.0.0.1. Where the
  # machine has no policy of its own, keep services from starting while we
  # install.
  local policy=/usr/sbin/policy-rc.d own_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    own_policy=1
  fi
  local status=0
  "${sudo[@]}" apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    status=$?
  if ((own_policy)); then
    "${sudo[@]}" rm -f "$policy"
  fi
  if [[ " ${missing[*]} " == *" openssh-server "* ]]; then
    deps_no_system_sshd "${sudo[@]}"
  fi
  return "$status"
}
