# SPDX-License-Identifier: MIT
# records.mk -- the game with records on every build: the same sessions keep
# the same records and replay files, and every replay file is verified the
# same, on Linux, on Windows (under Wine) and in WebAssembly (under Node.js).
#   make records-windows-test  the Windows replay driver against the Linux one
#   make records-web-test      the WebAssembly replay driver against the Linux one
# Each runs tests/replay/compare_replay_files.py: the key scripts of
# tests/replay/records with --records, traces, pictures and kept files byte
# for byte, and --verify of every replay kept (and of damaged ones) by both.
# Classic mode's traces and pictures are compared by windows-test and
# web-test (tests/replay/compare_builds.py).

.PHONY: records-windows-test records-web-test

records-windows-test: windows-build build/pluviota-replay
	WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS)) /usr/bin/python3 tests/replay/compare_replay_files.py \
	  build/pluviota-replay $(WINDOWS_BUILD)/pluviota-replay.exe --other-prefix tests/windows/wine-program.sh

records-web-test: web build/pluviota-replay
	/usr/bin/python3 tests/replay/compare_replay_files.py build/pluviota-replay $(WEB_BUILD)/pluviota-replay.js \
	  --other-prefix "$(WEB_NODE)"

CI_TARGETS += records-windows-test records-web-test
