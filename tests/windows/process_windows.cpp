// SPDX-License-Identifier: MIT
// process_windows.cpp -- what the tests ask of the system on Windows: the
// memory in use (ResidentBytes, session_support.h), and RunCommand and
// RunReplay (test_support.h). The commands the tests give are POSIX shell lines (an MP3 encoder
// making a fixture, cp, mkdir -p), which Windows has no shell for: they are
// reported as not found, exit code 127, as a shell reports a missing
// command, and the tests that need them skip themselves.
#include <windows.h>
#include <psapi.h>

#include <string>

#include "session_support.h"
#include "test_support.h"

namespace test {

ProcessResult RunCommand(const std::string& command, const std::string&, const std::string&) {
    ProcessResult r;
    r.exitCode = 127;
    r.err = "no POSIX shell on Windows for: " + command + "\n";
    return r;
}

ProcessResult RunReplay(const std::string& args, const std::string& cwd, const std::string& script) {
    return RunCommand(std::string(PLUVIOTA_REPLAY) + " " + args, cwd, script);
}

long ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.WorkingSetSize);
}

}  // namespace test
