# SPDX-License-Identifier: MIT
# fuzz.mk -- every fuzz target of tests/fuzz under clang's libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer (tools/fuzz.sh); any
# finding fails, and where its input was saved is printed.
#   make fuzz FUZZ_SECONDS=600   every target that long, one after another
#                                (FUZZ_TARGETS="json replay_file" for some)
#   make fuzz-ci                 each target for a minute, two at a time (in
#                                make ci-extra)
# The corpora are replayed by every build as ordinary tests (fuzz_corpus.*,
# in make test).
FUZZ_SECONDS ?= 600
FUZZ_PARALLEL ?= 1
FUZZ_TARGETS ?=
FUZZ_BUILD ?= $(BUILD)/fuzz

.PHONY: fuzz fuzz-ci

fuzz: test-deps
	JOBS=$(JOBS) tools/fuzz.sh -j $(FUZZ_PARALLEL) -b $(abspath $(FUZZ_BUILD)) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-ci: test-deps
	JOBS=$(JOBS) tools/fuzz.sh -j 2 -b $(abspath $(FUZZ_BUILD)) 60

CI_TARGETS += fuzz-ci
