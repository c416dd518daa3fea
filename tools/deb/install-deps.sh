#!/bin/sh
# SPDX-License-Identifier: MIT
# install-deps.sh -- installs what building, checking and install-testing
# the Debian package needs, only when some of it is missing: the game's own
# build dependencies (debian/control), the packaging tools, lintian, and
# debootstrap with Xvfb for the install test in a throwaway root.
set -e
packages="debhelper dpkg-dev fakeroot lintian debootstrap
  cmake g++ make pkgconf libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev libsdl2-ttf-dev libfontconfig-dev
  python3 python3-pil xvfb xauth xdotool x11-utils x11-apps libx11-dev appstream desktop-file-utils man-db groff-base"
exec "$(dirname "$0")/../apt-install.sh" $packages
