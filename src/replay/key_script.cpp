// SPDX-License-Identifier: MIT
// key_script.cpp -- reading the replay driver's key scripts: a line at a time
// from memory or a stream, and the keys of each pass from the runs read.
#include "replay/key_script.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// A carriage return counts as a blank, so lines ending in CR LF parse like those ending in LF
// alone.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

uint8_t KeyBit(char c) {
    switch (c) {
    case 'U': return kScriptUp;
    case 'D': return kScriptDown;
    case 'R': return kScriptRight;
    case 'L': return kScriptLeft;
    case 'E': return kScriptEnter;
    default: return 0;
    }
}

enum class LineKind { kNothing, kRun, kMalformed };

// Parses one line without its line feed. Blank and comment lines give
// nothing; a malformed one sets *problem.
LineKind ParseLine(const char* p, const char* end, int64_t* count, uint8_t* keys, const char** problem) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end || *p == '#') return LineKind::kNothing;
    *problem = nullptr;
    if (*p < '0' || *p > '9') *problem = "expected a count of passes, then keys (e.g. \"30 R\")";
    int64_t n = 0;
    while (!*problem && p < end && *p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        // Setting *problem also ends the loop, so n stops at the first digit past the limit and
        // stays far below what int64_t can hold, however many digits follow.
        if (n > kMaxScriptPasses) *problem = "count too large";
        ++p;
    }
    if (*problem) return LineKind::kMalformed;
    if (n < 1) *problem = "count must be at least 1";
    else if (p == end || !IsBlank(*p)) *problem = "expected blanks between the count and the keys";
    if (*problem) return LineKind::kMalformed;
    while (p < end && IsBlank(*p)) ++p;
    if (p == end || *p == '#') {
        *problem = "missing keys (\"-\" for none, or letters from UDRLE)";
        return LineKind::kMalformed;
    }
    // Letters are ORed together, so order and repeats do not matter: "RUU" gives 4 | 1 = 5.
    uint8_t bits = 0;
    if (*p == '-') {
        ++p;
    } else {
        while (p < end && !IsBlank(*p) && *p != '#') {
            uint8_t bit = KeyBit(*p);
            if (!bit) {
                *problem = "keys must be \"-\" or letters from UDRLE";
                return LineKind::kMalformed;
            }
            bits |= bit;
            ++p;
        }
    }
    while (p < end && IsBlank(*p)) ++p;
    // This also catches text run onto the dash: "5 -U" stops after "-" and finds "U", while "5
    // U#x" is a run with a comment.
    if (p != end && *p != '#') {
        *problem = "unexpected text after the keys";
        return LineKind::kMalformed;
    }
    *count = n;
    *keys = bits;
    return LineKind::kRun;
}

}  // namespace

// A chunk of 0 bytes would let Refill succeed without giving anything, and NextLine would loop
// forever; hence the minimum of 1.
KeyScriptReader::KeyScriptReader(const char* text, size_t length, size_t chunkBytes)
    : memory_(text), memoryLeft_(length), chunkBytes_(std::max<size_t>(chunkBytes, 1)) {}

KeyScriptReader::KeyScriptReader(std::FILE* file, std::string prefix, size_t chunkBytes)
    : memory_(nullptr),
      memoryLeft_(0),
      file_(file),
      prefix_(std::move(prefix)),
      buffer_(std::max<size_t>(chunkBytes, 1)),
      chunkBytes_(std::max<size_t>(chunkBytes, 1)) {
    // Set here, not in the initializer list: memory_ is declared before prefix_, so it is
    // initialized before prefix_ holds the text.
    memory_ = prefix_.data();
    memoryLeft_ = prefix_.size();
}

// Failing takes no more than the words of the error: where even those
// cannot be had, the script still fails, for want of memory.
void KeyScriptReader::SetError(const char* what, const char* detail) {
    try {
        error_ = what + std::to_string(lineNumber_) + ": " + detail;
    } catch (const std::bad_alloc&) {
        error_ = kNoMemoryError;
    }
}

bool KeyScriptReader::Fail(const char* what) {
    SetError("line ", what);
    return false;
}

// Memory is used up before the stream is touched. True means that the chunk holds at least one
// byte; false is final, since ended_ keeps NextLine from calling again.
bool KeyScriptReader::Refill() {
    if (memoryLeft_ > 0) {
        size_t n = std::min(memoryLeft_, chunkBytes_);
        chunk_ = memory_;
        chunkEnd_ = memory_ + n;
        memory_ += n;
        memoryLeft_ -= n;
        return true;
    }
    if (file_) {
        // The prefix has been parsed to its end: its memory can go.
        if (!prefix_.empty()) std::string().swap(prefix_);
        // Cleared so that a failed read that sets no errno is reported as "read error", not with a
        // stale reason.
        errno = 0;
        size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (n > 0) {
            chunk_ = buffer_.data();
            chunkEnd_ = chunk_ + n;
            return true;
        }
        if (std::ferror(file_)) {
            SetError("cannot read line ", errno ? std::strerror(errno) : "read error");
        }
    }
    ended_ = true;
    return false;
}

// Gathers the next line, without its line feed, into line_. False at the
// end of the script, on a read error and on a line that is too long.
bool KeyScriptReader::NextLine() {
    // Counted before any byte is read, so an error met while gathering a line names that line.
    ++lineNumber_;
    lineLength_ = 0;
    bool started = false;
    for (;;) {
        // A last line without a line feed still counts, but one cut short by a read error is
        // dropped rather than parsed as if whole.
        if (chunk_ == chunkEnd_ && (ended_ || !Refill())) return started && !Failed();
        started = true;
        const char* feed = static_cast<const char*>(std::memchr(chunk_, '\n', chunkEnd_ - chunk_));
        size_t n = (feed ? feed : chunkEnd_) - chunk_;
        // Checked before the copy, as line_ has no room beyond the limit: with 4000 bytes
        // gathered, 96 more fit and 97 are refused.
        if (n > kMaxScriptLineBytes - lineLength_) {
            char what[64];
            std::snprintf(what, sizeof what, "longer than %zu bytes", kMaxScriptLineBytes);
            return Fail(what);
        }
        std::memcpy(line_ + lineLength_, chunk_, n);
        lineLength_ += n;
        chunk_ = feed ? feed + 1 : chunkEnd_;
        if (feed) return true;
    }
}

bool KeyScriptReader::NextRun(KeyRun* run) {
    while (!Failed() && NextLine()) {
        int64_t count = 0;
        uint8_t keys = 0;
        const char* problem = nullptr;
        switch (ParseLine(line_, line_ + lineLength_, &count, &keys, &problem)) {
        case LineKind::kNothing: continue;
        case LineKind::kMalformed: return Fail(problem);
        case LineKind::kRun: break;
        }
        // Both terms are at most kMaxScriptPasses, so the sum cannot overflow int64_t.
        if (passes_ + count > kMaxScriptPasses) return Fail("script too long");
        *run = KeyRun{passes_ + 1, count, keys};
        // Runs follow each other without gaps: after "30 R", passes_ is 30 and the next run starts
        // at pass 31.
        passes_ += count;
        return true;
    }
    return false;
}

// The initial run has a count of 0, so asking for pass 1 already reads from the script. With runs
// of 30 and 10 passes, asking for pass 35 skips the first and stops at the second, which covers 31
// to 40.
bool KeyScriptCursor::Covers(int64_t pass) {
    if (pass < 1) return false;
    while (pass >= run_.firstPass + run_.count) {
        KeyRun next;
        if (ended_ || !reader_->NextRun(&next)) {
            ended_ = true;
            return false;
        }
        run_ = next;
    }
    // False for a pass before the current run, as earlier runs are not kept.
    return pass >= run_.firstPass;
}

// Only these six entries are written, each as 0 or 1; the rest of the array stays as the caller
// left it.
void ScriptKeysToKeyState(uint8_t bits, unsigned char keys[256]) {
    keys[KEY_INPUT_UP] = (bits & kScriptUp) != 0;
    keys[KEY_INPUT_DOWN] = (bits & kScriptDown) != 0;
    keys[KEY_INPUT_RIGHT] = (bits & kScriptRight) != 0;
    keys[KEY_INPUT_LEFT] = (bits & kScriptLeft) != 0;
    keys[KEY_INPUT_RETURN] = (bits & kScriptEnter) != 0;
    keys[KEY_INPUT_NUMPADENTER] = (bits & kScriptEnter) != 0;
}
