#!/bin/sh
# SPDX-License-Identifier: MIT
# install-deps.sh -- installs what building, checking and install-testing
# the Debian package needs, only when some of it is missing: the source
# package's Build-Depends (read from debian/control, so a library added
# there is installed here too), the packaging tools, lintian, systemd's
# unit checker, and debootstrap, Xvfb and systemd-nspawn for the install
# test in a throwaway root.
set -e
cd "$(dirname "$0")/../.."
# The names of Build-Depends, without versions or the debhelper level
# (which debhelper provides).
build_depends=$(sed -n '/^Build-Depends:/,/^[^ ]/{s/^Build-Depends://;/^[^ ]/d;p}' debian/control |
  tr ',' '\n' | sed 's/[[:space:]]*(.*//; s/[[:space:]]//g; /^$/d; /^debhelper-compat$/d')
packages="debhelper dpkg-dev fakeroot lintian debootstrap $build_depends
  cmake g++ make pkgconf python3 python3-pil xvfb xauth xdotool x11-utils x11-apps libx11-dev appstream
  desktop-file-utils man-db groff-base systemd systemd-container"
exec tools/apt-install.sh $packages
