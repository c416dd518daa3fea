// SPDX-License-Identifier: MIT
// report.cpp -- the platform layer's one-line messages on stderr, each said
// once per run however often its cause comes back (a damaged file is tried
// again on every visit to its scene).
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/report.h"
#include "platform/sys/sys.h"

namespace plat {
namespace {

constexpr int kMaxReports = 64;
constexpr int kKeyBytes = 512;
std::mutex gReportLock;  // the loading worker reports too
char gReported[kMaxReports][kKeyBytes];
int gReportedCount = 0;

}  // namespace

void ReportOnce(const char* key, const char* format, ...) {
    std::lock_guard<std::mutex> lock(gReportLock);
    for (int i = 0; i < gReportedCount; ++i)
        if (std::strncmp(gReported[i], key, kKeyBytes - 1) == 0) return;
    if (gReportedCount < kMaxReports) std::snprintf(gReported[gReportedCount++], kKeyBytes, "%s", key);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void BeginLibraryCapture() {
    gReportLock.lock();
    sys::BeginStderrCapture();
}

std::string EndLibraryCapture() {
    std::string text = sys::EndStderrCapture();
    gReportLock.unlock();
    try {
        size_t start = text.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) return "";
        size_t end = text.find_first_of("\r\n", start);
        text = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        return text.size() > 200 ? text.substr(0, 200) + "..." : text;
    } catch (const std::bad_alloc&) {
        return sys::kOutOfMemory;
    }
}

std::string DecoderFailure(const std::string& complaint, const char* error, const char* damaged, size_t need) {
    // Short of memory, the decoders tend to blame the file ("loading
    // error", "unrecognized format") or only warn. Where the picture or
    // sound could not be held even now, that is the reason, whatever they
    // said.
    bool noRoom = SaysOutOfMemory(complaint.c_str()) || SaysOutOfMemory(error);
    if (!noRoom) {
        void* probe = std::malloc(need);
        noRoom = probe == nullptr;
        std::free(probe);
    }
    if (noRoom) return sys::kOutOfMemory;
    return complaint.empty() ? std::string(error) : damaged + complaint;
}

bool SaysOutOfMemory(const char* text) {
    static const char kWords[] = "out of memory";
    for (const char* at = text; at && *at; ++at)
        if (strncasecmp(at, kWords, sizeof kWords - 1) == 0) return true;
    return false;
}

}  // namespace plat

void PlatformSay(const char* format, ...) {
    std::lock_guard<std::mutex> lock(plat::gReportLock);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

namespace plat {

void ResetReports() {
    std::lock_guard<std::mutex> lock(gReportLock);
    gReportedCount = 0;
}

}  // namespace plat
