// SPDX-License-Identifier: MIT
// process_posix.cpp -- what the tests ask of the system on POSIX: commands
// through a shell (RunCommand, RunReplay in test_support.h) and the memory
// in use (ResidentBytes in session_support.h). The Windows tests have their
// own (tests/windows/process_windows.cpp).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "session_support.h"
#include "test_support.h"

namespace test {

ProcessResult RunCommand(const std::string& command, const std::string& cwd, const std::string& input) {
    std::string dir = MakeTempDir();
    WriteFile(dir + "/in", input);
    std::string full = "cd '" + cwd + "' && (" + command + ") < '" + dir + "/in' > '" + dir + "/out' 2> '" + dir +
                       "/err'";
    int status = std::system(full.c_str());
    ProcessResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir + "/out");
    r.err = ReadFile(dir + "/err");
    std::system(("rm -rf '" + dir + "'").c_str());
    return r;
}

ProcessResult RunReplay(const std::string& args, const std::string& cwd, const std::string& script) {
    return RunCommand(std::string("'") + PLUVIOTA_REPLAY + "' " + args, cwd, script);
}

long ResidentBytes() {
    long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace test
