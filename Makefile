# PLUVIOTA: the two commands a player and a developer need, and a few more.
#   make run    install what is missing, build, start the game
#   make test   install what is missing (with the test tools), build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench deps test-deps assets clean soak install

PREFIX ?= /usr/local

all: build

deps:
	@tools/install-deps.sh

test-deps:
	@tools/install-deps.sh --test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/pluviota

test: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	./$(BUILD)/bench/pluviota-bench

assets:
	@tools/install-deps.sh --assets
	/usr/bin/python3 tools/make_assets.py
	/usr/bin/python3 tools/check_loops.py

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
