# SPDX-License-Identifier: MIT
# release.mk -- every package the project makes, from the last commit, into
# dist/ with a SHA256SUMS file:
#   make release    the Debian package, the Windows zip and the web page as
#                   a tarball
# The packages are built in a fresh clone of HEAD (build/release/src), so
# nothing uncommitted reaches them; the Windows and WebAssembly libraries
# built before are reused (their stamps rebuild what changed). Timestamps come from the
# commit (SOURCE_DATE_EPOCH), so the same commit gives the same files where
# the tools allow it.
RELEASE_DIR := $(BUILD)/release
RELEASE_SRC := $(RELEASE_DIR)/src

.PHONY: release
release:
	@if [ -n "$$(git status --porcelain --untracked-files=no)" ]; then \
	  echo "release: the tree has uncommitted changes; a release is built from the last commit only"; \
	  git status --short --untracked-files=no; exit 1; fi
	rm -rf $(RELEASE_SRC) && mkdir -p $(RELEASE_DIR) dist
	git clone -q . $(RELEASE_SRC)
	export SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct); \
	$(MAKE) -C $(RELEASE_SRC) --no-print-directory deb DEB_FROM=head && \
	$(MAKE) -C $(RELEASE_SRC) --no-print-directory windows WINDOWS_DEPS=$(abspath $(BUILD))/windows-deps && \
	$(MAKE) -C $(RELEASE_SRC) --no-print-directory web WEB_DEPS=$(abspath $(BUILD))/web-deps && \
	version=$$(sed -n 's/^project.pluviota VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt) && \
	tar -C $(RELEASE_SRC)/dist --sort=name --mtime=@$$SOURCE_DATE_EPOCH --owner=0 --group=0 --numeric-owner \
	  --exclude=.pluviota-page --transform "s,^web,pluviota-$$version-web," -cf - web | gzip -n > $(RELEASE_SRC)/dist/pluviota-$$version-web.tar.gz
	cd $(RELEASE_SRC)/dist && rm -rf web && cp -p * $(CURDIR)/dist/ && sha256sum * > $(CURDIR)/dist/SHA256SUMS
	@cat dist/SHA256SUMS
