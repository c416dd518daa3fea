# SPDX-License-Identifier: MIT
# mk/web.mk -- the browser build.
#   make web-deps          install what is missing, build the libraries for
#                          WebAssembly once (build/web-deps)
#   make web-decode-check  the libraries decode every picture, sound and glyph
#                          exactly as the Linux build's do
#   make web-font          the page's font: IPAGothic's 100 glyphs the game
#                          draws, renamed, with its licence (build/web-deps/font)
#   make web-page          the page alone (no game yet) in dist/web
#   make web-test          the browser tests against dist/web
WEB_DEPS ?= build/web-deps
WEB_DIST ?= dist/web

.PHONY: web-tools web-deps web-decode-check web-font web-page web-test

web-tools:
	@tools/web/install-deps.sh

web-deps: web-tools
	nice -n 10 tools/web/build-deps.sh $(WEB_DEPS)

web-decode-check: web-deps
	tools/web/decode-check.sh $(WEB_DEPS)

web-font: web-tools
	/usr/bin/python3 tools/web/make_font.py $(WEB_DEPS)/font

web-page: web-tools
	/usr/bin/python3 tools/web/stage_page.py $(WEB_DIST)

web-test: web-page
	node tests/web/run.js --root $(WEB_DIST)
