// SPDX-License-Identifier: MIT
// sharing_file.cpp -- reading and writing the sharing file.
#include "sharing/sharing_file.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "records/replay_file.h"

namespace sharing {

namespace {

// Turns a SharingFile into checked text and back, and merges two copies of it. EncodeSharing
// writes the settings, then one line a level, and closes with a check line made from all the text
// before it. DecodeSharing lets records::ReadCheckedText accept the bytes first, then reads the
// body line by line into a fresh SharingFile. Both pass free text through OneLine, so no value can
// break the line structure. Nothing here keeps state between calls.
constexpr char kFirstLine[] = "PLUVIOTA SHARING ";
constexpr uint32_t kFormatVersion = 1;
// Indexed by ShareState, and the decoder turns an index back into a state, so the order must match
// the enum.
const char* const kStateNames[] = {"none", "queued", "sent", "verified", "rejected"};
constexpr size_t kMaxServerBytes = 512;
constexpr size_t kMaxNameBytes = 64;

bool Fail(std::string* why, const std::string& what) {
    *why = what;
    return false;
}

// Digits only, so a sign or a space is refused. Eighteen digits fit a long long, so strtoll cannot
// overflow. *out is written even when the value is above max, so it counts only on true.
bool ParseWhole(const std::string& s, long long max, long long* out) {
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *out = std::strtoll(s.c_str(), nullptr, 10);
    return *out <= max;
}

bool ValidKey(const std::string& key) {
    if (key.size() != 43) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Words of a line, split at single spaces; the last takes the rest.
std::vector<std::string> Split(const std::string& line, size_t count) {
    std::vector<std::string> words;
    size_t at = 0;
    // Stops one word short of count, so the last word keeps its spaces: "a b c" with count 2 gives
    // "a" and "b c". A short line gives fewer words, which callers must check before indexing.
    while (words.size() + 1 < count) {
        size_t space = line.find(' ', at);
        if (space == std::string::npos) break;
        words.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    words.push_back(line.substr(at));
    return words;
}

// A value as the writer would write it (one line, its bound, "-" for
// none): what an editor put in that the writer cannot write reads as the
// writer's, so a file read and written again says the same.
std::string Written(const std::string& value, size_t maxBytes) {
    std::string line = OneLine(value, maxBytes);
    return line == "-" ? "" : line;
}

// How far a round is on its way to the server: an answer beats a round
// sent, which beats one queued.
int Progress(ShareState state) {
    // Verified and rejected rank the same, so neither replaces the other in MergeSharing.
    switch (state) {
    case kShareQueued: return 1;
    case kShareSent: return 2;
    case kShareVerified:
    case kShareRejected: return 3;
    default: return 0;
    }
}

}  // namespace

const char* ShareStateName(ShareState state) { return state <= kShareRejected ? kStateNames[state] : "none"; }

std::string OneLine(const std::string& text, size_t maxBytes) {
    std::string out;
    // The bytes are taken as unsigned, or those of a UTF-8 character above 0x7f could turn
    // negative and pass for control characters.
    for (unsigned char c : text) out += c < 0x20 || c == 0x7f ? ' ' : char(c);
    size_t first = out.find_first_not_of(' ');
    out = first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > maxBytes) {
        // out[cut] is the first byte dropped. While it is a continuation byte the cut moves back
        // to the character's lead byte: with a limit of 64 and a character on bytes 62 to 64, the
        // cut lands on 62.
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
        // Nor spaces at the end where the cut fell among them.
        while (cut > 0 && out[cut - 1] == ' ') --cut;
        out.resize(cut);
    }
    return out;
}

std::string EncodeSharing(const SharingFile& f) {
    std::string text = kFirstLine + std::to_string(kFormatVersion) + "\n";
    text += "key " + (f.key.empty() ? std::string("-") : f.key) + "\n";
    text += "server " + (f.server.empty() ? std::string("-") : OneLine(f.server, kMaxServerBytes)) + "\n";
    text += "name " + (f.name.empty() ? std::string("-") : OneLine(f.name, kMaxNameBytes)) + "\n";
    text += std::string("auto ") + (f.autoShare ? "on" : "off") + "\n";
    for (int i = 0; i < records::kLevels; ++i) {
        const LevelShare& s = f.level[i];
        // Cleaned before the test for empty, so a reason of nothing but spaces is written as "-".
        std::string reason = OneLine(s.reason);
        text += "level " + std::string(records::LevelName(i)) + " " + std::to_string(s.frames) + " " +
                ShareStateName(s.state) + " " + std::to_string(s.round) + " " + std::to_string(s.place) + " " +
                (reason.empty() ? "-" : reason) + "\n";
    }
    return text + records::CheckLine(text);
}

bool DecodeSharing(const char* data, size_t size, SharingFile* out, std::string* why) {
    static const records::CheckedTextKind kSharing = {kFirstLine, "sharing", kFormatVersion, kMaxSharingBytes};
    std::string text;
    size_t bodyStart = 0, checkAt = 0;
    if (!records::ReadCheckedText(data, size, kSharing, &text, &bodyStart, &checkAt, why)) return false;

    // Filled apart from *out, so a refused file leaves the caller's copy as it was. A level
    // without a line keeps the defaults.
    SharingFile f;
    bool seenLevel[records::kLevels] = {};
    int lineNumber = 1;
    for (size_t at = bodyStart; at < checkAt;) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        std::string where = "damaged: line " + std::to_string(++lineNumber);
        std::vector<std::string> w = Split(line, 2);
        if (w.size() != 2) return Fail(why, where + " has no value");
        const std::string& value = w[1];
        if (w[0] == "key") {
            // A malformed key refuses the whole file, while a server or name is tidied instead.
            if (value != "-" && !ValidKey(value)) return Fail(why, where + " is not a key");
            f.key = value == "-" ? "" : value;
        } else if (w[0] == "server") {
            f.server = Written(value, kMaxServerBytes);
        } else if (w[0] == "name") {
            f.name = Written(value, kMaxNameBytes);
        } else if (w[0] == "auto") {
            if (value != "on" && value != "off") return Fail(why, where + " is neither on nor off");
            f.autoShare = value == "on";
        } else if (w[0] == "level") {
            std::vector<std::string> v = Split(value, 6);
            int level = -1;
            for (int i = 0; i < records::kLevels; ++i)
                if (v[0] == records::LevelName(i)) level = i;
            if (level < 0) return Fail(why, where + " names no rain level");
            if (seenLevel[level]) return Fail(why, where + " repeats the level " + v[0]);
            seenLevel[level] = true;
            LevelShare& s = f.level[level];
            long long frames = 0, round = 0, place = 0;
            int state = -1;
            // With fewer than six words state stays -1, and the test below then stops before it
            // reads v[1], v[3] or v[4].
            if (v.size() == 6)
                for (int k = 0; k <= kShareRejected; ++k)
                    if (v[2] == kStateNames[k]) state = k;
            if (state < 0 || !ParseWhole(v[1], records::kMaxReplayPasses, &frames) ||
                !ParseWhole(v[3], 999999999999999999LL, &round) || !ParseWhole(v[4], 1000000000, &place))
                return Fail(why, where + " is not a level's sharing");
            s.frames = static_cast<uint32_t>(frames);
            s.state = static_cast<ShareState>(state);
            s.round = round;
            s.place = static_cast<int>(place);
            s.reason = Written(v[5], kMaxReasonBytes);
        }
        // Lines a later version adds are passed over.
    }
    *out = f;
    return true;
}

SharingFile MergeSharing(const SharingFile& local, const SharingFile& stored) {
    SharingFile out = local;
    // Taken before the servers are compared, so the stored key wins even when they differ.
    if (!stored.key.empty()) out.key = stored.key;
    if (local.server != stored.server) return out;
    for (int i = 0; i < records::kLevels; ++i) {
        const LevelShare& a = local.level[i];
        const LevelShare& b = stored.level[i];
        // The level is copied whole, keeping round id, place and reason with their frames. Local
        // 3913 sent against stored 3913 verified takes the stored one (3 over 2); a full tie keeps
        // the local one.
        if (b.frames > a.frames || (b.frames == a.frames && Progress(b.state) > Progress(a.state))) out.level[i] = b;
    }
    return out;
}

}  // namespace sharing
