#!/bin/sh
# SPDX-License-Identifier: MIT
# apt-install.sh PACKAGE... -- installs those of the Debian packages named
# that are missing (through sudo when not root), and nothing when none is.
# Every installer of the project goes through it.
set -e
missing=""
for p in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another installer may hold apt's lock for a while: wait for it.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q $missing
