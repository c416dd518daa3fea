// SPDX-License-Identifier: MIT
// linux.cpp -- the operating-system services on Linux (and other POSIX
// systems with fontconfig): clock, sleep, the instance lock, folders, file
// reading, processor time and the default font.
#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glob.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
namespace {

int gLockFd = -1;
int gSavedStderr = -1;
int gCaptureFd = -1;

// A folder fit for the lock: a real folder (not a link) owned by this user
// that nobody else can write to, so nobody else can plant or swap the file.
// Returns an open descriptor of it, or -1 with *why set.
int OpenPrivateFolder(const std::string& path, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = path + ": not a folder of this user's alone";
        close(fd);
        return -1;
    }
    return fd;
}

// Makes each missing folder of path (absolute) with mode 0700.
void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// Where the lock may live, best first: the runtime folder the session gives
// the user, else a state folder of the user's own.
int OpenLockFolder(std::string* why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string reasons;
    if (runtime && runtime[0] == '/') {
        int fd = OpenPrivateFolder(runtime, why);
        if (fd >= 0) return fd;
        reasons = *why;
    }
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base = state && state[0] == '/' ? state : "";
    if (base.empty()) {
        std::string home = HomeFolder();
        if (!home.empty()) base = home + "/.local/state";
    }
    if (!base.empty()) {
        std::string folder = base + "/pluviota";
        MakeFolders(folder);
        int fd = OpenPrivateFolder(folder, why);
        if (fd >= 0) return fd;
        reasons += (reasons.empty() ? "" : "; ") + *why;
    }
    *why = reasons.empty() ? "no runtime or home folder" : reasons;
    return -1;
}

// Xlib calls this when the connection to the X server is gone; it must not
// return.
int DisplayLost(void*) {
    static const char kMessage[] = "pluviota: the display went away; the game ends\n";
    // A decoder's output may be captured this very moment: past it.
    int fd = gSavedStderr >= 0 ? gSavedStderr : 2;
    ssize_t written = write(fd, kMessage, sizeof kMessage - 1);
    (void)written;
    _exit(1);
}

}  // namespace

void SleepUntil(long long when) {
    timespec ts;
    ts.tv_sec = when / 1000000000LL;
    ts.tv_nsec = when % 1000000000LL;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool DataFolder(std::string* path, std::string* why) {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as the convention says.
    if (data && data[0] == '/') {
        *path = std::string(data) + "/pluviota";
        return true;
    }
    std::string home = HomeFolder();
    if (home.empty()) {
        *why = "no home folder (HOME is not set)";
        return false;
    }
    *path = home + "/.local/share/pluviota";
    return true;
}

void DataChanged() {}

LockResult TakeInstanceLock(std::string* note) {
    std::string why;
    int dir = OpenLockFolder(&why);
    if (dir < 0) {
        *note = "no safe place for the lock that keeps a second copy out (" + why + ")";
        return LockResult::kNoSafePlace;
    }
    int fd = openat(dir, "pluviota.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    int openError = errno;
    close(dir);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        *note = std::string("cannot use the lock that keeps a second copy out: ") +
                (fd < 0 ? std::strerror(openError) : "not a file of this user's");
        if (fd >= 0) close(fd);
        return LockResult::kNoSafePlace;
    }
    // The kernel drops an flock when its process dies: no stale lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return LockResult::kHeldByAnother;
    }
    gLockFd = fd;
    return LockResult::kTaken;
}

void ReleaseInstanceLock() {
    if (gLockFd >= 0) close(gLockFd);
    gLockFd = -1;
}

std::string ProgramFolder() {
    // The link's length is not known ahead: grow until it fits.
    std::string exe(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", &exe[0], exe.size());
        if (n <= 0) return "";
        if (static_cast<size_t>(n) < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

double ProcessCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool DefaultFontPath(std::string* path, std::string* reason) {
    *reason = "no font found (IPAGothic, package fonts-ipafont-gothic)";
    if (!FcInit()) return false;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic"));
    if (!pattern) return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool found = false;
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        *path = reinterpret_cast<const char*>(file);
        found = true;
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

bool MayHaveGraphicsHardware() {
    // A DRM render node or a proprietary driver's device.
    glob_t found;
    bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any || access("/dev/nvidia0", F_OK) == 0 || access("/dev/dri/card0", F_OK) == 0;
}

bool BeginStderrCapture() {
    std::fflush(stderr);
    int fd = memfd_create("pluviota-stderr", MFD_CLOEXEC);
    if (fd < 0) return false;
    gSavedStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (gSavedStderr < 0 || dup2(fd, 2) < 0) {
        if (gSavedStderr >= 0) close(gSavedStderr);
        close(fd);
        gSavedStderr = -1;
        return false;
    }
    gCaptureFd = fd;
    return true;
}

std::string EndStderrCapture() {
    if (gCaptureFd < 0) return "";
    std::fflush(stderr);
    dup2(gSavedStderr, 2);
    close(gSavedStderr);
    std::string text;
    char chunk[512];
    off_t at = 0;
    try {
        for (ssize_t n; (n = pread(gCaptureFd, chunk, sizeof chunk, at)) > 0 && text.size() < 65536; at += n)
            text.append(chunk, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        text = kOutOfMemory;
    }
    close(gCaptureFd);
    gCaptureFd = gSavedStderr = -1;
    return text;
}

void EndWhenDisplayIsLost() {
    // SDL loads Xlib itself, and only where it runs on X11.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return;
    using Handler = int (*)(void*);
    using SetHandler = Handler (*)(Handler);
    auto setHandler = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"));
    if (setHandler) setHandler(DisplayLost);
    dlclose(x11);  // drops only the reference taken here
}

bool ThreadsAvailable() { return true; }

// SDL's own silent driver (it mixes on a thread of its own).
const char* SilentAudioDriver() { return "dummy"; }

}  // namespace sys
