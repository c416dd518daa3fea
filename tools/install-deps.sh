#!/bin/sh
# SPDX-License-Identifier: MIT
# install-deps.sh -- installs the Debian packages the game needs (and, with
# --test, those its tests need), only when some are missing.
set -e
packages="cmake g++ make pkg-config libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev libsdl2-ttf-dev libfontconfig-dev libcurl4-openssl-dev zlib1g-dev fonts-ipafont-gothic"
if [ "$1" = "--assets" ]; then
  packages="python3 python3-numpy python3-pil lame fonts-dejavu-core"
fi
# The records server (make records).
records="libmicrohttpd-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libpqxx-dev libicu-dev"
if [ "$1" = "--records" ]; then
  # The PostgreSQL server too: its tests start a cluster of their own.
  packages="$packages $records postgresql"
fi
if [ "$1" = "--test" ]; then
  packages="$packages $records postgresql googletest libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-utils x11-apps libx11-dev openbox clang libclang-rt-14-dev python3 python3-numpy python3-pil lame fonts-dejavu-core appstream desktop-file-utils weston strace util-linux nginx curl openssl"
fi
exec "$(dirname "$0")/apt-install.sh" $packages
