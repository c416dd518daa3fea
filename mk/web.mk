# SPDX-License-Identifier: MIT
# mk/web.mk -- the browser build.
#   make web               install what is missing, build the libraries once
#                          (build/web-deps), the game (build/web), and write
#                          the page ready to host in dist/web
#   make web-test          the replay driver under Node.js against the Linux
#                          build's, the stepwise sound decoder against the
#                          mixer's, then the page in headless Chromium
#   make web-deps          the libraries for WebAssembly alone (build/web-deps
#                          links to a folder of ~/.cache/pluviota kept
#                          across clones: tools/deps-cache.sh)
#   make web-decode-check  the libraries decode every picture, sound and glyph
#                          as the Linux build's do
#   make web-font          the page's font: IPAGothic's 100 glyphs the game
#                          draws, renamed, with its licence (build/web-deps/font)
#   make web-page          the page alone, without the game, in dist/web
WEB_DEPS ?= build/web-deps
WEB_BUILD ?= build/web
WEB_DIST ?= dist/web
WEB_NODE = node --no-experimental-fetch

.PHONY: web web-tools web-deps web-decode-check web-font web-page web-test web-replay-test web-sound-steps-test web-page-test

web-tools:
	@tools/web/install-deps.sh

# The libraries live in the user's cache (tools/deps-cache.sh); the lock keeps
# two clones building at once from writing the same folder.
web-deps: web-tools
	tools/deps-cache.sh web $(WEB_DEPS)
	flock $(WEB_DEPS)/.lock nice -n 10 tools/web/build-deps.sh $(WEB_DEPS)

web-decode-check: web-deps
	tools/web/decode-check.sh $(WEB_DEPS)

web-font: web-tools
	/usr/bin/python3 tools/web/make_font.py $(WEB_DEPS)/font

web: web-deps web-font
	NODE_PATH=/usr/share/nodejs cmake -S . -B $(WEB_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-emscripten.cmake \
	  -DPLUVIOTA_WEB_PREFIX=$(abspath $(WEB_DEPS))/prefix -DPLUVIOTA_WEB_FONT=$(abspath $(WEB_DEPS))/font/pluviota-gothic.ttf
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j$$(nproc)
	/usr/bin/python3 tools/web/stage_page.py $(WEB_DIST) --game $(WEB_BUILD)/page

web-page: web-tools
	/usr/bin/python3 tools/web/stage_page.py $(WEB_DIST)

# Every replay test's trace and pictures, byte for byte against the Linux build.
# The records and replays it keeps, byte for byte against the Linux build's.
web-replay-test: web build/pluviota-replay
	/usr/bin/python3 tests/replay/compare_builds.py build/pluviota-replay $(WEB_BUILD)/pluviota-replay.js \
	  --other-prefix "$(WEB_NODE)"
	/usr/bin/python3 tests/faults/records_other_build.py $(WEB_BUILD)/pluviota-replay.js build/pluviota-replay . \
	  --other-prefix "$(WEB_NODE)"

web-page-test: web build/pluviota-replay
	node tests/web/run.js --root $(WEB_DIST) --replay build/pluviota-replay \
	  --files-module $(WEB_BUILD)/page-files-module.js

# The sounds decoded a step at a time, byte for byte as the mixer decodes
# them whole: the game's music and sounds, and damaged copies of them.
web-sound-steps-test: web
	$(WEB_NODE) $(WEB_BUILD)/sound-steps-check.js 素材/タイトル/Rainbow_Friends.mp3 素材/ゲーム/Happy_City_Life.mp3 \
	  素材/ボタン/決定、ボタン押下4.mp3 素材/ボタン/カーソル移動1.mp3

web-test: web-replay-test web-sound-steps-test web-page-test

build/pluviota-replay:
	$(MAKE) build

# CI builds the page and runs both.
CI_TARGETS += web-test
