# SPDX-License-Identifier: MIT
# deb.mk -- the Debian packages.
#   make deb       dist/pluviota_<version>_<arch>.deb (the game) and
#                    dist/pluviota-records_<version>_<arch>.deb (the records
#                    server), from a copy of the tree under build/deb/
#   make deb-lint  lintian on both
#   make deb-test  the versions, the packages' contents, the server's manual
#                    page and unit, and lintian; then both installed on a fresh
#                    Debian root, the game played under Xvfb, the server's
#                    unit run under systemd in a container of that root, and
#                    both removed again (as root; it runs in CI)
#   DEB_FROM=head  builds the last commit instead of the working tree
DEB_VERSION := $(shell sed -n 's/^project.pluviota VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
DEB_ARCH := $(shell dpkg --print-architecture 2>/dev/null || echo amd64)
DEB_FILE := dist/pluviota_$(DEB_VERSION)_$(DEB_ARCH).deb
DEB_RECORDS_FILE := dist/pluviota-records_$(DEB_VERSION)_$(DEB_ARCH).deb
DEB_FROM ?= worktree
DEB_OBJ = build/deb/pkg/pluviota-$(DEB_VERSION)/obj-$(shell dpkg-architecture -qDEB_HOST_GNU_TYPE 2>/dev/null)

.PHONY: deb deb-deps deb-test deb-lint

deb-deps:
	@tools/deb/install-deps.sh

deb: deb-deps
	tools/deb/build.sh $(DEB_FROM)

deb-lint: deb
	lintian --info --pedantic --display-experimental --fail-on error,warning $(DEB_FILE) $(DEB_RECORDS_FILE)

deb-test: deb
	/usr/bin/python3 tests/package/test_version.py . --deb $(DEB_FILE) --program $(DEB_OBJ)/pluviota
	/usr/bin/python3 tests/package/test_deb_package.py . $(DEB_FILE) $(DEB_RECORDS_FILE)
	/usr/bin/python3 tests/package/test_deb_install.py . $(DEB_FILE) $(DEB_OBJ)/pluviota-replay build/deb/install build/deb/cache $(DEB_RECORDS_FILE)

CI_TARGETS += deb-test
