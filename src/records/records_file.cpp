// SPDX-License-Identifier: MIT
// records_file.cpp -- writing and reading the records file.
#include "records/records_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/replay_file.h"

namespace records {
namespace {

// Turns the per-level records into a short text and back, and merges two sets of them. Encoding
// writes a first line with the format number, one line a level, then a check line with a CRC-32 of
// all before it. Decoding first has ReadCheckedText prove the frame (size, first line, format,
// check) and only then parses the lines between. Failures come back as false with a reason in why,
// and the caller's result is assigned only once everything has passed.
const char kFirstLine[] = "PLUVIOTA RECORDS ";
const char* const kLevelNames[kLevels] = {"light", "heavy", "torrential"};
const char* const kLevelTitles[kLevels] = {"LIGHT RAIN", "HEAVY RAIN", "TORRENTIAL RAIN"};
constexpr uint32_t kMaxNumber = 2000000000u;
const char kNewerGame[] = "made by a newer version of the game";

bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// A whole number from 0 to kMaxNumber, digits only.
bool ParseNumber(const std::string& text, uint32_t* out) {
    // Ten digits at most keep v below 10^10, so the 64-bit sum cannot overflow before the range
    // test; 9999999999 is refused there, not wrapped.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > kMaxNumber) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool IsDate(const std::string& t) {
    // The length is tested first, as the fixed positions read below rely on it. Days run to 31
    // whatever the month.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    int month = (t[5] - '0') * 10 + (t[6] - '0'), day = (t[8] - '0') * 10 + (t[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Splits a line at single spaces.
int Fields(const std::string& line, std::string out[], int max) {
    int n = 0;
    size_t start = 0;
    for (;;) {
        size_t space = line.find(' ', start);
        // Tested before storing, so out never gets more than max fields; a line with more returns
        // max + 1. With max 4, "light 0 - 3" gives 4, and a trailing space adds an empty fifth
        // field and gives 5.
        if (n == max) return max + 1;
        out[n++] = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (space == std::string::npos) return n;
        start = space + 1;
    }
}

}  // namespace

const char* LevelName(int level) { return level >= 0 && level < kLevels ? kLevelNames[level] : "?"; }
const char* LevelTitle(int level) { return level >= 0 && level < kLevels ? kLevelTitles[level] : "?"; }

std::string EncodeRecords(const Records& records) {
    std::string text = kFirstLine + std::to_string(kRecordsFormatVersion) + "\n";
    for (int i = 0; i < kLevels; ++i) {
        const LevelRecord& r = records.level[i];
        char line[96];
        // The longest line, "torrential" with two ten-digit numbers and a date, is 44 characters,
        // well within the buffer.
        std::snprintf(line, sizeof line, "%s %u %s %u\n", kLevelNames[i], r.bestFrames,
                      r.bestFrames && IsDate(r.date) ? r.date : "-", r.played);
        text += line;
    }
    return text + CheckLine(text);
}

std::string CheckLine(const std::string& text) {
    char check[32];
    // Padding to eight digits fixes the line's length, which ReadCheckedText requires: a CRC of
    // 1a2b is written 00001a2b.
    std::snprintf(check, sizeof check, "check %08x\n",
                  Crc32(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return check;
}

// Recognises the reason by its opening words, so ReadCheckedText must keep kNewerGame at the front
// of that message.
bool MadeByNewerGame(const std::string& why) { return why.compare(0, sizeof kNewerGame - 1, kNewerGame) == 0; }

bool ReadCheckedText(const char* data, size_t size, const CheckedTextKind& kind, std::string* out,
                     size_t* bodyStart, size_t* checkAt, std::string* why) {
    const std::string first = kind.firstLine;
    if (size > kind.maxBytes) return Fail(why, std::string("larger than any ") + kind.kind + " file");
    // What a full disk can leave of a file written without care.
    if (size == 0) return Fail(why, "empty");
    // Lines an editor ended in CR LF read as the game wrote them.
    std::string text;
    text.reserve(size);
    for (size_t i = 0; i < size; ++i)
        if (!(data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')) text += data[i];
    if (text.compare(0, first.size(), first) != 0) {
        // A file cut inside its first line is cut short, not foreign.
        if (first.compare(0, text.size(), text) == 0) return Fail(why, "cut short");
        return Fail(why, std::string("not a ") + kind.kind + " file");
    }
    size_t firstEnd = text.find('\n');
    if (firstEnd == std::string::npos) return Fail(why, "cut short");
    uint32_t format = 0;
    if (!ParseNumber(text.substr(first.size(), firstEnd - first.size()), &format) || format == 0)
        return Fail(why, "damaged: line 1 names no format");
    // Judged before the check line, so a newer format is reported as such even if it ends
    // differently.
    if (format > kind.formatVersion)
        return Fail(why, std::string(kNewerGame) + " (" + kind.kind + " format " + std::to_string(format) + ")");
    size_t at = text.rfind("check ");
    // The last "check " must begin a line; testing at == 0 first keeps text[at - 1] in range.
    if (at == std::string::npos || at == 0 || text[at - 1] != '\n') return Fail(why, "cut short");
    std::string checkLine = text.substr(at + 6);
    // Eight digits and the line feed, nothing after them: a lost ending or added text both fail
    // here.
    if (checkLine.size() != 9 || checkLine[8] != '\n') return Fail(why, "cut short");
    char* end = nullptr;
    unsigned long check = std::strtoul(checkLine.c_str(), &end, 16);
    if (end != checkLine.c_str() + 8) return Fail(why, "damaged: its check is not a number");
    if (Crc32(reinterpret_cast<const unsigned char*>(text.data()), at) != check)
        return Fail(why, "damaged: its check does not match");
    *out = std::move(text);
    *bodyStart = firstEnd + 1;
    *checkAt = at;
    return true;
}

bool DecodeRecords(const char* data, size_t size, Records* out, std::string* why) {
    static const CheckedTextKind kRecords = {kFirstLine, "records", kRecordsFormatVersion, kMaxRecordsBytes};
    std::string text;
    size_t bodyStart = 0, checkAt = 0;
    if (!ReadCheckedText(data, size, kRecords, &text, &bodyStart, &checkAt, why)) return false;
    Records r;
    bool seen[kLevels] = {};
    size_t at = bodyStart;
    int lineNumber = 1;
    while (at < checkAt) {
        size_t eol = text.find('\n', at);
        // The body ends just before the check line, with a line feed, so eol is always found
        // inside it.
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        ++lineNumber;
        std::string f[4];
        int n = Fields(line, f, 4);
        int level = -1;
        for (int i = 0; i < kLevels; ++i)
            if (n >= 1 && f[0] == kLevelNames[i]) level = i;
        std::string where = "damaged: line " + std::to_string(lineNumber);
        if (level < 0) return Fail(why, where + " names no rain level");
        if (seen[level]) return Fail(why, where + " repeats the level " + f[0]);
        LevelRecord& rec = r.level[level];
        // Exactly four fields: n is 5 when Fields met more.
        if (n != 4 || !ParseNumber(f[1], &rec.bestFrames) || !ParseNumber(f[3], &rec.played))
            return Fail(why, where + " is not a level's record");
        // A best of 0 must carry "-" and any other best a date. A level with no line at all is
        // accepted and keeps its defaults.
        if (rec.bestFrames ? !IsDate(f[2]) : f[2] != "-") return Fail(why, where + " has no valid date");
        std::snprintf(rec.date, sizeof rec.date, "%s", f[2].c_str());
        seen[level] = true;
    }
    *out = r;
    return true;
}

Records MergeRecords(const Records& a, const Records& b) {
    Records m;
    for (int i = 0; i < kLevels; ++i) {
        const LevelRecord& x = a.level[i];
        const LevelRecord& y = b.level[i];
        // The better best brings its own date along; a tie keeps a's.
        m.level[i] = y.bestFrames > x.bestFrames ? y : x;
        // The larger count, not the sum, so merging the same records again changes nothing: 500
        // frames with 3 played and 700 with 2 give 700 and 3.
        m.level[i].played = x.played > y.played ? x.played : y.played;
    }
    return m;
}

}  // namespace records
