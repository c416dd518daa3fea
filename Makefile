# SPDX-License-Identifier: MIT
# PLUVIOTA: the two commands a player and a developer need, and a few more.
#   make run              install what is missing, build, start the game
#   make test             install what is missing (with the test tools), build,
#                           run every test (then under the sanitizers)
#   make test-sanitizers  the suite under ASan and UBSan, the loading tests
#                           under TSan
#   make bench            the benchmarks and the whole game timed
#   make soak             a million passes of random keys
#   make install          install under PREFIX (DESTDIR honoured)
#   make assets           make the game's pictures and sounds again
#   make ci-extra         every port, package and server test CI runs after
#                           make test
#   make clean            remove the build folder
#   make help             this list, with the targets of each port (mk/*.mk)
BUILD ?= build
JOBS ?= $(shell nproc)


.PHONY: all configure build run test test-sanitizers bench deps test-deps assets clean soak install help

PREFIX ?= /usr/local

all: build

deps:
	@tools/install-deps.sh

test-deps:
	@tools/install-deps.sh --test

# Configured every time (it takes a moment): packages installed since the
# last run, such as the test tools, are then found.
configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/pluviota

test: test-deps
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitizers

# The suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the background-loading tests under ThreadSanitizer.
test-sanitizers: test-deps
	cmake -S . -B $(BUILD)/asan -DPLUVIOTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/asan -j $(JOBS) --target pluviota-tests pluviota-replay fuzz-targets $(if $(wildcard /usr/include/microhttpd.h),pluviota-records pluviota-records-tests)
	cd $(BUILD)/asan && ctest --output-on-failure --no-tests=error -j $(JOBS) -E '^(install_and_lookup|version_in_step|faults_out_of_memory|window_.*)$$'
	cmake -S . -B $(BUILD)/tsan -DPLUVIOTA_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/tsan -j $(JOBS) --target pluviota-thread-tests
	cd $(BUILD)/tsan && ctest --output-on-failure --no-tests=error -j $(JOBS) -R '^thread\.'


# A million passes of random keys (the tests run 100,000).
soak: test-deps
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target pluviota-tests
	PLUVIOTA_SOAK_PASSES=1000000 ./$(BUILD)/tests/pluviota-tests --gtest_filter=LongPlay.RandomKeysKeepEveryInvariant

bench: test-deps
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS)
	./$(BUILD)/bench/pluviota-bench --benchmark_repetitions=3
	/usr/bin/python3 tools/bench_game.py $(BUILD)

assets:
	@tools/install-deps.sh --assets
	/usr/bin/python3 tools/make_assets.py
	/usr/bin/python3 tools/check_loops.py

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

# The "make X" lines of the comments at the top of this file and of mk/*.mk.
help:
	@awk 'FNR == 1 { f = FILENAME; sub(/.*\//, "", f); print (NR > 1 ? "\n" : "") f ":" } \
	  /^#   make / { on = 1; sub(/^#   /, "  "); print; next } \
	  on && /^#       +/ { sub(/^#/, " "); print; next } { on = 0 }' Makefile $(sort $(wildcard mk/*.mk))

# Ports and packages bring their own targets (mk/*.mk). Each adds what CI
# must run for it to CI_TARGETS; .ci/run makes them after make test.
CI_TARGETS :=
-include $(sort $(wildcard mk/*.mk))

.PHONY: ci-extra
ci-extra: $(CI_TARGETS)
	@echo "ci-extra: $(if $(CI_TARGETS),$(CI_TARGETS),nothing more to run)"

