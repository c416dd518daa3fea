// SPDX-License-Identifier: MIT
// page_files.cpp -- the game's own readers and merge of the files the page
// keeps in the browser, called by the page (web/records.js): the page reads
// and writes none of their formats itself.
//
// The bytes go in through a buffer the module owns and each answer comes
// back in another, both good until the next call:
//   pluviota_files_buffer(size)        room for size bytes: where to put them
//   pluviota_files_read_records(size)  the records file: JSON
//                                        {"ok":true,"levels":[{"best","date","played"} x3]}
//                                        {"ok":false,"why","newer"}
//   pluviota_files_read_sharing(size)  the sharing file, its key left out: JSON
//                                        {"ok":true,"file":{"server","name","auto",
//                                          "levels":[{"frames","state","round","place","reason"} x3]}}
//                                        {"ok":false,"why","newer"}
//   pluviota_files_peek_replay(size)   a replay's header: JSON {"ok":true,"level","frames"}, {"ok":false}
//   pluviota_files_merge(size)         three packed sets of files (this tab's, the
//                                      stored ones, the ones last seen stored;
//                                      sharing/kept_files.h): the packed set to store;
//                                      0 for input that is no such sets
//   pluviota_files_answer(), pluviota_files_answer_size()
// Each call returns 1, but for a merge of bytes that are no sets. Texts go
// into JSON as their bytes, which the page reads as UTF-8. A round id is a
// string: it may be too large for a JavaScript number.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "records/records_file.h"
#include "records/replay_file.h"
#include "sharing/kept_files.h"
#include "sharing/sharing_file.h"

namespace {

std::vector<unsigned char> gInput(1);
std::vector<unsigned char> gAnswer;

const char* InputText() { return reinterpret_cast<const char*>(gInput.data()); }

void Answer(const std::string& text) { gAnswer.assign(text.begin(), text.end()); }

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Refusal(const std::string& why) {
    return std::string("{\"ok\":false,\"why\":") + Quoted(why) +
           ",\"newer\":" + (records::MadeByNewerGame(why) ? "true" : "false") + "}";
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE unsigned char* pluviota_files_buffer(size_t size) {
    gInput.resize(size ? size : 1);
    return gInput.data();
}

EMSCRIPTEN_KEEPALIVE const unsigned char* pluviota_files_answer() { return gAnswer.data(); }

EMSCRIPTEN_KEEPALIVE size_t pluviota_files_answer_size() { return gAnswer.size(); }

EMSCRIPTEN_KEEPALIVE int pluviota_files_read_records(size_t size) {
    records::Records r;
    std::string why;
    if (size > gInput.size() || !records::DecodeRecords(InputText(), size, &r, &why)) {
        Answer(Refusal(why.empty() ? "not a records file" : why));
        return 1;
    }
    std::string json = "{\"ok\":true,\"levels\":[";
    for (int i = 0; i < records::kLevels; ++i) {
        const records::LevelRecord& level = r.level[i];
        json += (i ? ",{\"best\":" : "{\"best\":") + std::to_string(level.bestFrames) + ",\"date\":" +
                Quoted(level.date) + ",\"played\":" + std::to_string(level.played) + "}";
    }
    Answer(json + "]}");
    return 1;
}

EMSCRIPTEN_KEEPALIVE int pluviota_files_read_sharing(size_t size) {
    sharing::SharingFile f;
    std::string why;
    if (size > gInput.size() || !sharing::DecodeSharing(InputText(), size, &f, &why)) {
        Answer(Refusal(why.empty() ? "not a sharing file" : why));
        return 1;
    }
    std::string json = "{\"ok\":true,\"file\":{\"server\":" + Quoted(f.server) + ",\"name\":" + Quoted(f.name) +
                       ",\"auto\":" + (f.autoShare ? "true" : "false") + ",\"levels\":[";
    for (int i = 0; i < records::kLevels; ++i) {
        const sharing::LevelShare& s = f.level[i];
        json += (i ? ",{\"frames\":" : "{\"frames\":") + std::to_string(s.frames) +
                ",\"state\":" + Quoted(sharing::ShareStateName(s.state)) + ",\"round\":\"" + std::to_string(s.round) +
                "\",\"place\":" + std::to_string(s.place) + ",\"reason\":" + Quoted(s.reason) + "}";
    }
    Answer(json + "]}}");
    return 1;
}

EMSCRIPTEN_KEEPALIVE int pluviota_files_peek_replay(size_t size) {
    records::ReplayHeader h;
    if (size > gInput.size() || !records::PeekReplayHeader(gInput.data(), size, &h)) {
        Answer("{\"ok\":false}");
        return 1;
    }
    Answer("{\"ok\":true,\"level\":" + std::to_string(h.level) + ",\"frames\":" + std::to_string(h.claimedFrames) +
           "}");
    return 1;
}

EMSCRIPTEN_KEEPALIVE int pluviota_files_merge(size_t size) {
    sharing::KeptFiles local, stored, synced;
    size_t at = 0;
    gAnswer.clear();
    if (size > gInput.size() || !sharing::UnpackKeptFiles(gInput.data(), size, &at, &local) ||
        !sharing::UnpackKeptFiles(gInput.data(), size, &at, &stored) ||
        !sharing::UnpackKeptFiles(gInput.data(), size, &at, &synced) || at != size)
        return 0;
    gAnswer = sharing::PackKeptFiles(sharing::MergeKeptFiles(local, stored, synced));
    return 1;
}

}  // extern "C"
