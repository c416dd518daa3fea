# SPDX-License-Identifier: MIT
# records_server.mk -- the shared records server.
#   make records        install its libraries, build build/pluviota-records
#   make records-test   its tests: real HTTP, real replays, killed processes
#   make records-bench  how fast a worker checks replays, alone and as whole jobs
.PHONY: records records-test records-bench

records:
	@tools/install-deps.sh --records
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target pluviota-records pluviota-replay

records-test: records
	cd $(BUILD) && ctest --output-on-failure -R '^records_(server|nginx)$$'

records-bench: records
	/usr/bin/python3 tools/bench_records.py $(BUILD)
