# SPDX-License-Identifier: MIT
# PLUVIOTA: the two commands a player and a developer need, and a few more.
#   make run    install what is missing, build, start the game
#   make test   install what is missing (with the test tools), build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)


.PHONY: all configure build run test test-sanitizers bench deps test-deps assets clean soak install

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

# Ports and packages bring their own targets (mk/*.mk). Each adds what CI
# must run for it to CI_TARGETS; .ci/run makes them after make test.
CI_TARGETS :=
-include $(sort $(wildcard mk/*.mk))

.PHONY: ci-extra
ci-extra: $(CI_TARGETS)
	@echo "ci-extra: $(if $(CI_TARGETS),$(CI_TARGETS),nothing more to run)"

