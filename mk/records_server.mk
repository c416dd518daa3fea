# SPDX-License-Identifier: MIT
# records_server.mk -- the shared records server.
#   make records        install its libraries, build build/pluviota-records
#   make records-test   its tests: real HTTP, real replays, killed processes, on
#                       SQLite and on a PostgreSQL cluster of their own
#   make records-bench  how fast a worker checks replays, alone and as whole jobs
#   make records-page-test the records page in headless Chromium after rounds
#                       posted with curl (in make ci-extra)
#   make records-hostile-bench a normal client's requests beside hostile ones
#                       (slow heads and bodies, header floods), the server
#                       alone and behind the nginx site, with its memory
#   make records-load   concurrent players against the real server, with 1 and 2
#                       workers: rounds accepted and verified a second, the time
#                       to "queued", memory over the run (SQLite; DATABASE=URL
#                       for PostgreSQL; RECORDS_LOAD_ARGS="--clients N --rounds M")
.PHONY: records records-test records-bench records-hostile-bench records-load records-page-test

records:
	@tools/install-deps.sh --records
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target pluviota-records pluviota-replay

records-test: records
	cd $(BUILD) && ctest --output-on-failure -R '^records_(server|server_pg|nginx|hostile_http)$$'

records-bench: records
	/usr/bin/python3 tools/bench_records.py $(BUILD)

records-hostile-bench: records
	/usr/bin/python3 tools/bench_hostile.py $(BUILD)

records-load: records
	cmake --build $(BUILD) -j $(JOBS) --target pluviota-records-load
	/usr/bin/python3 tools/records_load.py $(BUILD) $(if $(DATABASE),--database '$(DATABASE)') $(RECORDS_LOAD_ARGS)

# Chromium and its driver come with the browser build's tools (mk/web.mk).
records-page-test: records web-tools
	node tests/records_server/records_page.js --build $(BUILD)

CI_TARGETS += records-page-test
