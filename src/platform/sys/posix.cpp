// SPDX-License-Identifier: MIT
// posix.cpp -- the operating-system services that every POSIX system
// gives the same way (Linux, and the browser's emulated file system): the
// clock, folders and files, errors and standard streams. Each system's own
// file (linux.cpp, web.cpp) has the rest.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sys/sys.h"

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

bool RandomBytes(void* bytes, size_t size) {
    // getentropy gives at most 256 bytes a call.
    auto* at = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        size_t n = size < 256 ? size : 256;
        if (getentropy(at, n) != 0) return false;
        at += n;
        size -= n;
    }
    return true;
}

std::FILE* OpenFile(const char* path, const char* mode) { return std::fopen(path, mode); }

void UseParentConsole() {
    // A program started from a terminal has its streams already.
}

void UseBinaryStandardStreams() {
    // POSIX streams never translate line ends.
}

}  // namespace sys

namespace sys {
namespace {

bool Failed(std::string* why, const std::string& what) {
    *why = what + ": " + std::strerror(errno);
    return false;
}

bool WriteAll(int fd, const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The folder's own entry is written out too, so that a rename survives a
// power cut. Some file systems cannot; what was written stays written.
void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool MakeDataFolder(const std::string& path, std::string* why) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Failed(why, path);
    if (!S_ISDIR(st.st_mode)) {
        *why = path + ": not a folder";
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = path + ": other users can write to it";
        return false;
    }
    return true;
}

bool WriteFileSafely(const std::string& path, const void* bytes, size_t size, const std::string& backupPath,
                     std::string* why) {
    std::string temporary = path + ".new-" + std::to_string(static_cast<long long>(getpid()));
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failed(why, "cannot write " + temporary);
    if (!WriteAll(fd, bytes, size) || fsync(fd) != 0) {
        Failed(why, "cannot write " + temporary);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    if (close(fd) != 0) {
        Failed(why, "cannot write " + temporary);
        unlink(temporary.c_str());
        return false;
    }
    // The old file is linked under the backup's name first, so that its own
    // name never goes missing; where links are not possible it is copied by
    // rename, and a kill just then leaves the backup to be read.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::string linkTemporary = backupPath + ".new-" + std::to_string(static_cast<long long>(getpid()));
        unlink(linkTemporary.c_str());
        if (link(path.c_str(), linkTemporary.c_str()) == 0) {
            // Where the backup is already this very file (a write killed
            // after its link), rename does nothing at all and leaves the
            // link behind: it goes either way.
            rename(linkTemporary.c_str(), backupPath.c_str());
            unlink(linkTemporary.c_str());
        } else {
            rename(path.c_str(), backupPath.c_str());
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        Failed(why, "cannot put " + path + " in place");
        unlink(temporary.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string* why) {
    if (rename(from.c_str(), to.c_str()) != 0) return Failed(why, "cannot rename " + from);
    SyncFolder(FolderOf(to));
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    names->clear();
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

long long WallClockSeconds() { return static_cast<long long>(time(nullptr)); }

}  // namespace sys
