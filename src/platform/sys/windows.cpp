// SPDX-License-Identifier: MIT
// windows.cpp -- the operating-system services on Windows 10 and 11:
// clock, sleep, the instance lock, folders, file reading, processor time,
// the default font and the console a window program answers in. Every path
// crosses into the system as UTF-16 through the wide-character calls, so
// UTF-8 paths work whatever the machine's code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <cwchar>
#include <string>

#include "platform/sys/sys.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace sys {
namespace {

HANDLE gLockMutex = nullptr;
int gSavedStderr = -1;
int gCaptureFd = -1;

std::wstring Wide(const char* utf8) {
    if (!utf8 || !*utf8) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string Utf8(const wchar_t* wide, int length = -1) {
    if (!wide || length == 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, &out[0], n, nullptr, nullptr);
    if (length < 0) out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string ForwardSlashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n && text ? Utf8(text, static_cast<int>(n)) : "";
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "system error " + std::to_string(code) : out;
}

long long FileTimeTicks(const FILETIME& t) {
    return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The user's security identifier as text ("S-1-5-21-..."), "" if unknown.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::wstring out;
    if (size > 0) {
        std::string buffer(size, '\0');
        if (GetTokenInformation(token, TokenUser, &buffer[0], size, &size)) {
            wchar_t* text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(&buffer[0])->User.Sid, &text)) {
                out = text;
                LocalFree(text);
            }
        }
    }
    CloseHandle(token);
    return out;
}

// The waitable timer SleepUntil waits on: a high-resolution one where the
// system has them (Windows 10 1803 on), else a plain one with the system
// timer set to a millisecond.
HANDLE SleepTimer() {
    static HANDLE timer = [] {
        HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (t) return t;
        using TimeBeginPeriod = UINT(WINAPI*)(UINT);
        if (HMODULE winmm = LoadLibraryW(L"winmm.dll")) {
            auto begin = reinterpret_cast<TimeBeginPeriod>(
                reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
            if (begin) begin(1);
        }
        return CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }();
    return timer;
}

}  // namespace

long long NowNanos() {
    static const long long frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Split to keep the product in range for any counter frequency.
    long long seconds = now.QuadPart / frequency;
    long long rest = now.QuadPart % frequency;
    return seconds * 1000000000LL + rest * 1000000000LL / frequency;
}

void SleepUntil(long long when) {
    HANDLE timer = SleepTimer();
    for (;;) {
        long long left = when - NowNanos();
        if (left <= 0) return;
        if (!timer) {
            Sleep(static_cast<DWORD>((left + 999999) / 1000000));
            continue;
        }
        LARGE_INTEGER due;
        due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units
        if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            Sleep(static_cast<DWORD>((left + 999999) / 1000000));
            continue;
        }
        WaitForSingleObject(timer, INFINITE);
    }
}

LockResult TakeInstanceLock(std::string* note) {
    // A named mutex in this session's namespace, named after the user: the
    // system drops it with the last handle, so a crash leaves nothing behind.
    std::wstring sid = UserSid();
    if (sid.empty()) {
        *note = "cannot tell who the user is for the lock that keeps a second copy out";
        return LockResult::kNoSafePlace;
    }
    std::wstring name = L"Local\\pluviota-" + sid;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    DWORD error = GetLastError();
    if (!mutex) {
        *note = "cannot use the lock that keeps a second copy out: " + ErrorText(error);
        return LockResult::kNoSafePlace;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return LockResult::kHeldByAnother;
    }
    gLockMutex = mutex;
    return LockResult::kTaken;
}

void ReleaseInstanceLock() {
    if (gLockMutex) CloseHandle(gLockMutex);
    gLockMutex = nullptr;
}

std::string ProgramFolder() {
    std::wstring exe(260, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &exe[0], static_cast<DWORD>(exe.size()));
        if (n == 0) return "";
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        if (exe.size() >= 32768) return "";
        exe.resize(exe.size() * 2);
    }
    std::string path = ForwardSlashes(Utf8(exe.c_str()));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string WorkingFolder() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return ".";
    std::wstring cwd(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, &cwd[0]);
    if (got == 0 || got >= n) return ".";
    cwd.resize(got);
    return ForwardSlashes(Utf8(cwd.c_str()));
}

bool IsAbsolutePath(const char* path) {
    if (!path) return false;
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    // "C:\..." or "C:/...", a UNC "\\server\share", or a path from the
    // current drive's root.
    bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
                 separator(path[2]);
    return drive || separator(path[0]);
}

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(Wide(path.c_str()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IdentifyFile(const char* path, FileIdentity* out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
    out->size = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // From 1601 in 100 ns steps to 1970 in nanoseconds (in range to 2262).
    out->modified = (FileTimeTicks(data.ftLastWriteTime) - 116444736000000000LL) * 100;
    return true;
}

bool ReadWholeFile(const char* path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* reason) {
    std::wstring wide = Wide(path);
    if (wide.empty()) {
        *reason = "not a valid UTF-8 path";
        return false;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = "a folder, not a file";
        return false;
    }
    // Others may read the file meanwhile, nobody may change it.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = ErrorText(GetLastError());
        return false;
    }
    // Only a file on a disk: a pipe or a device (CON, NUL, COM1) could
    // block the loader or never end.
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        *reason = "not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        CloseHandle(file);
        *reason = "file of " + std::to_string(static_cast<long long>(size.QuadPart)) + " bytes refused (at most " +
                  std::to_string(maxBytes) + ")";
        return false;
    }
    try {
        bytes->resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        CloseHandle(file);
        *reason = kOutOfMemory;
        return false;
    }
    size_t got = 0;
    while (got < bytes->size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes->size() - got, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(file, bytes->data() + got, chunk, &n, nullptr)) {
            *reason = ErrorText(GetLastError());
            CloseHandle(file);
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    bytes->resize(got);
    CloseHandle(file);
    return true;
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    return (FileTimeTicks(kernel) + FileTimeTicks(user)) / 1e7;
}

bool DefaultFontPath(std::string* path, std::string* reason) {
    // The zip ships IPAGothic beside the program.
    std::string folder = ProgramFolder();
    std::string candidate = folder + "ipag.ttf";
    DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Wide(candidate.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = "no font found (ipag.ttf beside the program: unpack the whole zip)";
        return false;
    }
    *path = candidate;
    return true;
}

bool MayHaveGraphicsHardware() {
    // Under Wine, Direct3D is translated to the host's OpenGL, emulated on
    // the processor wherever the X server has no graphics device (Xvfb, a
    // virtual machine): it cost a whole core where the software path paces
    // the game at a sixth of one. The software path is the safe choice there.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version")) return false;
    // Windows with no display driver installed draws Direct3D on the
    // processor (WARP) behind its basic display adapter.
    DISPLAY_DEVICEW device;
    for (DWORD i = 0;; ++i) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesW(nullptr, i, &device, 0)) break;
        if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) continue;
        return std::wcsstr(device.DeviceString, L"Microsoft Basic") == nullptr;
    }
    return true;
}

bool BeginStderrCapture() {
    std::fflush(stderr);
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || !GetTempFileNameW(folder, L"plv", 0, name)) return false;
    // The user's own temporary folder; the file goes with its last handle.
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        return false;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return false;
    }
    gSavedStderr = _dup(2);
    if (gSavedStderr < 0 || _dup2(fd, 2) != 0) {
        if (gSavedStderr >= 0) _close(gSavedStderr);
        _close(fd);
        gSavedStderr = -1;
        return false;
    }
    gCaptureFd = fd;
    return true;
}

std::string EndStderrCapture() {
    if (gCaptureFd < 0) return "";
    std::fflush(stderr);
    _dup2(gSavedStderr, 2);
    _close(gSavedStderr);
    std::string text;
    char chunk[512];
    _lseek(gCaptureFd, 0, SEEK_SET);
    try {
        for (int n; text.size() < 65536 && (n = _read(gCaptureFd, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        text = kOutOfMemory;
    }
    _close(gCaptureFd);
    gCaptureFd = gSavedStderr = -1;
    return text;
}

void EndWhenDisplayIsLost() {
    // A Windows desktop does not go away under a running program.
}

bool ThreadsAvailable() { return true; }

bool RandomBytes(void* bytes, size_t size) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(bytes), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

std::string LastErrorText() {
    DWORD code = GetLastError();
    return code ? ErrorText(code) : std::strerror(errno);
}

std::FILE* OpenFile(const char* path, const char* mode) {
    std::wstring wide = Wide(path);
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(wide.c_str(), Wide(mode).c_str());
}

void UseParentConsole() {
    // A window program starts with no console, and its standard handles
    // lead nowhere unless whoever started it gave it a file or a pipe.
    auto leadsSomewhere = [](DWORD which) {
        HANDLE handle = GetStdHandle(which);
        if (!handle || handle == INVALID_HANDLE_VALUE) return false;
        SetLastError(NO_ERROR);
        return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
    };
    bool out = leadsSomewhere(STD_OUTPUT_HANDLE);
    bool err = leadsSomewhere(STD_ERROR_HANDLE);
    if (out && err) return;
    // Already attached (Wine gives a window program its parent's console)
    // is as good as attached now.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    auto toConsole = [](std::FILE* stream, int standardFd, DWORD which) {
        std::fflush(stream);
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE) return;
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
        if (fd < 0) {
            CloseHandle(console);
            return;
        }
        bool moved = fd == standardFd || _dup2(fd, standardFd) == 0;
        if (fd != standardFd) _close(fd);
        if (!moved) return;
        // The C runtime marks a stream that started without a handle with
        // descriptor -2 and will not reopen it: it is given the standard
        // descriptor, now the console's, back.
        if (_fileno(stream) != standardFd) stream->_file = standardFd;
        std::clearerr(stream);
        SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(standardFd)));
    };
    if (!out) toConsole(stdout, 1, STD_OUTPUT_HANDLE);
    if (!err) toConsole(stderr, 2, STD_ERROR_HANDLE);
}

void UseBinaryStandardStreams() {
    // Traces and pictures go out byte for byte: no "\r\n" for "\n", and no
    // Ctrl-Z ending a script read from standard input.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
}

// SDL's own silent driver (it mixes on a thread of its own).
const char* SilentAudioDriver() { return "dummy"; }

}  // namespace sys

namespace sys {
namespace {

bool WinFailed(std::string* why, const std::string& what) {
    *why = what + ": " + ErrorText(GetLastError());
    return false;
}

}  // namespace

bool DataFolder(std::string* path, std::string* why) {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (!appData || !appData[0]) {
        *why = "no folder for application data (APPDATA is not set)";
        return false;
    }
    *path = ForwardSlashes(Utf8(appData)) + "/pluviota";
    return true;
}

bool MakeDataFolder(const std::string& path, std::string* why) {
    // Each missing folder in turn; the user's profile is the user's own.
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\')
            CreateDirectoryW(Wide(path.substr(0, i).c_str()).c_str(), nullptr);
    }
    DWORD attributes = GetFileAttributesW(Wide(path.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return WinFailed(why, path);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = path + ": not a folder";
        return false;
    }
    return true;
}

bool WriteFileSafely(const std::string& path, const void* bytes, size_t size, const std::string& backupPath,
                     std::string* why) {
    std::wstring widePath = Wide(path.c_str());
    // A folder under the file's name is left alone, as everywhere else:
    // ReplaceFileW would move it to the backup's name instead.
    DWORD existing = GetFileAttributesW(widePath.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = "cannot put " + path + " in place: a folder has its name";
        return false;
    }
    std::string temporary = path + ".new-" + std::to_string(static_cast<unsigned long>(GetCurrentProcessId()));
    std::wstring wideTemporary = Wide(temporary.c_str());
    HANDLE file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return WinFailed(why, "cannot write " + temporary);
    const char* p = static_cast<const char*>(bytes);
    size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 20)), written = 0;
        ok = WriteFile(file, p, chunk, &written, nullptr) && written == chunk;
        p += written;
        left -= written;
    }
    ok = ok && FlushFileBuffers(file);
    if (!ok) WinFailed(why, "cannot write " + temporary);
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    // The system replaces the file and keeps the old one as the backup in
    // one step; the first time there is nothing to replace.
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(widePath.c_str(), wideTemporary.c_str(), Wide(backupPath.c_str()).c_str(),
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
            return true;
    }
    if (!MoveFileExW(wideTemporary.c_str(), widePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        WinFailed(why, "cannot put " + path + " in place");
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string* why) {
    if (!MoveFileExW(Wide(from.c_str()).c_str(), Wide(to.c_str()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return WinFailed(why, "cannot rename " + from);
    return true;
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(Wide(path.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide((path + "/*").c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    names->clear();
    do {
        std::string name = Utf8(found.cFileName);
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path.c_str()).c_str()) != 0; }

long long WallClockSeconds() { return static_cast<long long>(time(nullptr)); }

void DataChanged() {}

}  // namespace sys
