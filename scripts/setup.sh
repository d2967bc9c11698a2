#!/bin/sh
# Installs the Debian packages that building, running and testing need,
# only when some are missing. Later subsystems add their package names here.
set -e
PACKAGES="
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libpcre2-dev libjpeg-dev
  libsdl2-dev libgl-dev libegl-mesa0 libgl1-mesa-dri xvfb
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  iproute2
  libcurl4 libcurl4-openssl-dev
"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
