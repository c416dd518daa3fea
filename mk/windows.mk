# windows.mk -- the 64-bit Windows build, cross-compiled with mingw-w64 and
# run under Wine.
#   make windows-deps          install the toolchain and Wine, build the
#                              libraries from Debian's source packages once
#   make windows-decode-check  show the Windows libraries decode every asset
#                              to the same bytes as the Linux ones
#   make windows-tools-test    test the packaging tools (icon, notices, zip)
#   make windows-notices       rewrite packaging/windows/THIRD-PARTY-NOTICES.txt
WINDOWS_DEPS ?= $(BUILD)/windows-deps

.PHONY: windows-deps windows-decode-check windows-tools-test

windows-deps:
	@tools/windows/install-deps.sh
	nice -n 10 tools/windows/build-deps.sh $(WINDOWS_DEPS)

windows-decode-check: windows-deps
	tools/windows/check-decode.sh $(WINDOWS_DEPS)

windows-tools-test:
	/usr/bin/python3 -m unittest discover -s tools/windows -p 'test_*.py' -v

# After a library changes version: the notices of the zip, from the licence
# files of the source packages built (commit the result).
.PHONY: windows-notices
windows-notices: windows-deps
	/usr/bin/python3 tools/windows/make_notices.py $(WINDOWS_DEPS) packaging/windows/THIRD-PARTY-NOTICES.txt
