# SPDX-License-Identifier: MIT
# windows.mk -- the 64-bit Windows build, cross-compiled with mingw-w64 and
# run under Wine.
#   make windows-deps          install the toolchain and Wine, build the
#                              libraries from Debian's source packages once
#   make windows-decode-check  show the Windows libraries decode every asset
#                              to the same bytes as the Linux ones
#   make windows-tools-test    test the packaging tools (icon, notices, zip)
#   make windows-notices       rewrite packaging/windows/THIRD-PARTY-NOTICES.txt
#   make windows               the game and the replay driver, cross-built into
#                              build/windows, packed as
#                              dist/pluviota-<version>-windows-x64.zip
#   make windows-test          the Windows build's tests under Wine: unit tests,
#                              model replays, damaged assets, the same traces
#                              and pictures as the Linux build, the real window
#                              under Xvfb (WINDOWS_COMPARE=full compares
#                              every random session with Linux, not one),
#                              sharing with the Linux records server
#   make windows-pacing        the window's pacing and processor use over 600
#                              passes, under Wine on Xvfb
#   make windows-same-zip      the zip is the same byte for byte when the tree
#                              is built again in another folder
# WINDOWS_DEPS names the library folder; by default it links to a folder of
# ~/.cache/pluviota kept across clones (tools/deps-cache.sh), whose stamps
# rebuild only what changed.
WINDOWS_DEPS ?= $(BUILD)/windows-deps
WINDOWS_BUILD ?= $(BUILD)/windows
WINDOWS_VERSION := $(shell sed -n 's/^project.pluviota VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
WINDOWS_ZIP := dist/pluviota-$(WINDOWS_VERSION)-windows-x64.zip
WINDOWS_STAGING := $(WINDOWS_BUILD)/stage/pluviota-$(WINDOWS_VERSION)-windows-x64
# The linker and strip write a time stamp into each program: the last
# commit's time (a release's SOURCE_DATE_EPOCH) rather than the clock's, so
# the same commit gives the same zip whenever and wherever it is built.
WINDOWS_EPOCH := $(or $(SOURCE_DATE_EPOCH),$(shell git log -1 --format=%ct 2>/dev/null))
WINDOWS_ENV := $(if $(WINDOWS_EPOCH),SOURCE_DATE_EPOCH=$(WINDOWS_EPOCH))
# Only these targets when set (the zip needs pluviota alone), else all.
WINDOWS_TARGETS ?=

.PHONY: windows-tools windows-deps windows-decode-check windows-tools-test

# The toolchain first: the cache's folder is named after its version.
windows-tools:
	@tools/windows/install-deps.sh

windows-deps: windows-tools
	tools/deps-cache.sh windows $(WINDOWS_DEPS)
	flock $(WINDOWS_DEPS)/.lock nice -n 10 tools/windows/build-deps.sh $(WINDOWS_DEPS)

windows-decode-check: windows-deps
	tools/windows/check-decode.sh $(WINDOWS_DEPS)

windows-tools-test:
	/usr/bin/python3 -m unittest discover -s tools/windows -p 'test_*.py' -v

# After a library changes version: the notices of the zip, from the licence
# files of the source packages built (commit the result).
.PHONY: windows-notices
windows-notices: windows-deps
	/usr/bin/python3 tools/windows/make_notices.py $(WINDOWS_DEPS) packaging/windows/THIRD-PARTY-NOTICES.txt

# --- the game ------------------------------------------------------------

.PHONY: windows windows-build windows-test windows-pacing

windows-build: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw-w64.cmake \
	  -DPLUVIOTA_WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPLUVIOTA_SOURCE_TREE_ASSETS=OFF
	$(WINDOWS_ENV) nice -n 10 cmake --build $(WINDOWS_BUILD) -j $(JOBS) $(if $(WINDOWS_TARGETS),--target $(WINDOWS_TARGETS))

# The zip ships the game without its debugging symbols.
windows: windows-build
	rm -rf $(WINDOWS_BUILD)/release && mkdir -p $(WINDOWS_BUILD)/release dist
	$(WINDOWS_ENV) x86_64-w64-mingw32-strip -o $(WINDOWS_BUILD)/release/pluviota.exe $(WINDOWS_BUILD)/pluviota.exe
	/usr/bin/python3 tools/windows/stage.py --deps $(WINDOWS_DEPS) --exe $(WINDOWS_BUILD)/release/pluviota.exe \
	  $(WINDOWS_STAGING)
	/usr/bin/python3 tools/windows/pack_zip.py $(WINDOWS_STAGING) $(WINDOWS_ZIP)

# The Linux records server (make records) answers the Windows build's sharing.
windows-test: windows records
	WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS)) RECORDS_SERVER=$(abspath $(BUILD))/pluviota-records \
	  tests/windows/run_windows_tests.sh $(BUILD)/windows-linux \
	  $(WINDOWS_BUILD) $(WINDOWS_ZIP)

windows-pacing: windows-build
	/usr/bin/python3 tools/windows/measure_pacing.py $(WINDOWS_BUILD) 600

# The tree copied to a folder of another name and length, the game built
# there alone (about 3 minutes on two cores), and its zip compared with this
# one byte for byte.
.PHONY: windows-same-zip
windows-same-zip: windows
	tests/windows/same_zip_test.sh $(abspath $(WINDOWS_DEPS)) $(WINDOWS_ZIP) $(WINDOWS_EPOCH)

# The Windows build and its tests under Wine (about 16 minutes from a clean
# clone on two idle cores: 5.5 for the libraries, 10.5 for the rest).
CI_TARGETS += windows-test windows-same-zip
