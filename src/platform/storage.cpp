// SPDX-License-Identifier: MIT
// storage.cpp -- the player's data folder over the system's own services.
#include "platform/storage.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/sys/sys.h"

namespace {

std::string gFolder;
bool gOpen = false;

std::string PathOf(const char* name) { return gFolder + "/" + name; }

// Saves waiting for the writer thread, in order: each a set of files and
// the one line that tells what of them failed.
struct Save {
    std::vector<StorageFile> files;
    std::string failed, line, lineEnd;
};
std::mutex gSaveLock;
std::condition_variable gSaveWake;  // a save came, or the writer should end
std::condition_variable gSaveDone;  // the queue ran empty
std::deque<Save> gSaves;
bool gWriting = false;  // the writer holds a save it took off the queue
bool gWriterQuit = false;
std::thread gWriter;

void WriteOrSay(const Save& save) {
    std::string failed = save.failed, why;
    for (const StorageFile& file : save.files)
        if (!StorageWrite(file.name.c_str(), file.bytes.data(), file.bytes.size(), &why))
            failed += "; " + file.what + ": " + why;
    if (!failed.empty()) PlatformSay("%s%s%s\n", save.line.c_str(), failed.c_str(), save.lineEnd.c_str());
}

void WriterMain() {
    std::unique_lock<std::mutex> lock(gSaveLock);
    for (;;) {
        gSaveWake.wait(lock, [] { return gWriterQuit || !gSaves.empty(); });
        if (gSaves.empty()) return;
        Save save = std::move(gSaves.front());
        gSaves.pop_front();
        gWriting = true;
        lock.unlock();
        WriteOrSay(save);
        lock.lock();
        gWriting = false;
        if (gSaves.empty()) gSaveDone.notify_all();
    }
}

void StopWriter() {
    if (!gWriter.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(gSaveLock);
        gWriterQuit = true;
    }
    gSaveWake.notify_all();
    gWriter.join();
    gWriterQuit = false;
}

// A write killed before its rename leaves its temporary file, NAME.new-ID,
// where ID is the writer's process. Nothing ever reads one; once it is a
// few minutes old no copy of the game is still writing it, and it goes.
constexpr long long kStaleTemporarySeconds = 300;

bool IsTemporaryName(const std::string& name) {
    size_t at = name.rfind(".new-");
    if (at == std::string::npos || at == 0 || at + 5 == name.size()) return false;
    for (size_t i = at + 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

void RemoveStaleTemporaries() {
    std::vector<std::string> names;
    if (!sys::ListFolder(gFolder, &names)) return;
    const long long now = sys::WallClockSeconds();
    bool removed = false;
    for (const std::string& name : names) {
        if (!IsTemporaryName(name)) continue;
        std::string path = PathOf(name.c_str());
        sys::FileIdentity file;
        // Only a regular file, and only one that is old by the clock.
        if (!sys::IdentifyFile(path.c_str(), &file)) continue;
        if (file.modified / 1000000000LL + kStaleTemporarySeconds < now && sys::RemoveFile(path)) removed = true;
    }
    if (removed) sys::DataChanged();
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void CivilDate(long long days, int* year, int* month, int* day) {
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long doe = days - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

}  // namespace

bool StorageOpen(const char* folder, std::string* why) {
    gOpen = false;
    std::string path;
    const char* named = std::getenv("PLUVIOTA_DATA");
    if (folder && folder[0]) path = folder;
    else if (named && named[0]) path = named;
    else if (!sys::DataFolder(&path, why)) return false;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (!sys::MakeDataFolder(path, why)) return false;
    gFolder = path;
    gOpen = true;
    RemoveStaleTemporaries();
    return true;
}

void StorageClose() {
    StorageFlush();
    StopWriter();
    gOpen = false;
}

void StorageSaveLater(std::vector<StorageFile> files, std::string failed, std::string line, std::string lineEnd) {
    Save save{std::move(files), std::move(failed), std::move(line), std::move(lineEnd)};
    if (!sys::ThreadsAvailable()) {
        WriteOrSay(save);
        return;
    }
    std::lock_guard<std::mutex> lock(gSaveLock);
    if (!gWriter.joinable()) {
        try {
            gWriter = std::thread(WriterMain);
        } catch (const std::system_error&) {
            WriteOrSay(save);  // no thread to be had: at once, then
            return;
        }
    }
    gSaves.push_back(std::move(save));
    gSaveWake.notify_all();
}

void StorageFlush() {
    std::unique_lock<std::mutex> lock(gSaveLock);
    gSaveDone.wait(lock, [] { return gSaves.empty() && !gWriting; });
}

bool StorageIsOpen() { return gOpen; }
const std::string& StorageFolder() { return gFolder; }

StorageReadResult StorageRead(const char* name, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* why) {
    if (!gOpen) {
        *why = "no data folder";
        return kStorageFailed;
    }
    StorageFlush();  // a save of it may be on its way
    std::string path = PathOf(name);
    if (!sys::PathExists(path)) return kStorageMissing;
    if (!sys::ReadWholeFile(path.c_str(), maxBytes, bytes, why)) return kStorageFailed;
    return kStorageRead;
}

std::string StorageBackupName(const char* name) { return std::string(name) + ".bak"; }

bool StorageWrite(const char* name, const void* bytes, size_t size, std::string* why) {
    if (!gOpen) {
        *why = "no data folder";
        return false;
    }
    bool ok = sys::WriteFileSafely(PathOf(name), bytes, size, PathOf(StorageBackupName(name).c_str()), why);
    if (ok) sys::DataChanged();
    return ok;
}

bool StorageSetAside(const char* name, std::string* aside, std::string* why) {
    if (!gOpen) {
        *why = "no data folder";
        return false;
    }
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = std::string(name) + ".damaged" + (n > 1 ? "-" + std::to_string(n) : "");
        if (sys::PathExists(PathOf(candidate.c_str()))) continue;
        if (!sys::RenameFile(PathOf(name), PathOf(candidate.c_str()), why)) return false;
        sys::DataChanged();
        *aside = candidate;
        return true;
    }
    *why = "too many damaged copies of " + std::string(name) + " kept already";
    return false;
}

bool ReadPlayerFile(const char* path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* why) {
    return sys::ReadWholeFile(path, maxBytes, bytes, why);
}

void StorageToday(char out[11]) {
    long long now = sys::WallClockSeconds();
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch && epoch[0]) {
        char* end = nullptr;
        errno = 0;
        long long fixed = std::strtoll(epoch, &end, 10);
        if (errno == 0 && end && *end == 0 && fixed >= 0) now = fixed;
    }
    int year, month, day;
    CivilDate(now / 86400, &year, &month, &day);
    if (year < 0 || year > 9999) year = 9999;
    std::snprintf(out, 11, "%04d-%02d-%02d", year, month, day);
}

bool StorageRandomBytes(void* bytes, size_t size) { return sys::RandomBytes(bytes, size); }
