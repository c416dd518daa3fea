// SPDX-License-Identifier: MIT
// sys_posix.cpp -- the operating-system services that every POSIX system
// gives the same way (Linux, and the browser's emulated file system): the
// clock, folders and files, errors and standard streams. Each system's own
// file (sys_linux.cpp, sys_web.cpp) has the rest.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sys.h"

namespace sys {

long long NowNanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string WorkingFolder() {
    char* cwd = getcwd(nullptr, 0);
    std::string out = cwd ? cwd : ".";
    std::free(cwd);
    return out;
}

bool IsAbsolutePath(const char* path) { return path && path[0] == '/'; }

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IdentifyFile(const char* path, FileIdentity* out) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->size = st.st_size;
    out->modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

bool ReadWholeFile(const char* path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* reason) {
    // Non-blocking, so that a FIFO put in an asset's place cannot hold the
    // loader; only a regular file is read at all.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *reason = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        *reason = "file of " + std::to_string(static_cast<long long>(st.st_size)) + " bytes refused (at most " +
                  std::to_string(maxBytes) + ")";
        return false;
    }
    try {
        bytes->resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        *reason = kOutOfMemory;
        return false;
    }
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;  // shrank while being read: keep what is there
        got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    close(fd);
    return true;
}

std::string LastErrorText() { return std::strerror(errno); }

std::FILE* OpenFile(const char* path, const char* mode) { return std::fopen(path, mode); }

void UseParentConsole() {
    // A program started from a terminal has its streams already.
}

void UseBinaryStandardStreams() {
    // POSIX streams never translate line ends.
}

}  // namespace sys
