# SPDX-License-Identifier: MIT
# fuzz.mk -- every fuzz target of tests/fuzz under clang's libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer (tools/fuzz.sh); any
# finding fails, and where its input was saved is printed.
#   make fuzz FUZZ_SECONDS=600   every target that long, one after another
#                                (FUZZ_TARGETS="json replay_file" for some)
#   make fuzz-ci                 each target for a minute, two at a time (in
#                                make ci-extra)
#   make web-fuzz-corpus         the corpora replayed by the WebAssembly build
#                                under Node.js (in make ci-extra)
#   make windows-fuzz-corpus     the same by the Windows build under Wine
#                                (make windows-test runs them with the rest)
# The corpora are replayed by every build as ordinary tests (fuzz_corpus.*,
# in make test and make test-sanitizers).
FUZZ_SECONDS ?= 600
FUZZ_PARALLEL ?= 1
FUZZ_TARGETS ?=
FUZZ_BUILD ?= $(BUILD)/fuzz

.PHONY: fuzz fuzz-ci web-fuzz-corpus windows-fuzz-corpus

fuzz: test-deps
	JOBS=$(JOBS) tools/fuzz.sh -j $(FUZZ_PARALLEL) -b $(abspath $(FUZZ_BUILD)) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-ci: test-deps
	JOBS=$(JOBS) tools/fuzz.sh -j 2 -b $(abspath $(FUZZ_BUILD)) 60

web-fuzz-corpus: web
	cd $(WEB_BUILD) && ctest --output-on-failure --no-tests=error -L fuzz_corpus

windows-fuzz-corpus:
	$(MAKE) --no-print-directory windows-build WINDOWS_TARGETS=fuzz-targets
	cd $(WINDOWS_BUILD) && WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS)) \
	  ctest --output-on-failure --no-tests=error -L fuzz_corpus

CI_TARGETS += fuzz-ci web-fuzz-corpus
