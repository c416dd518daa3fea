// SPDX-License-Identifier: MIT
// sharing_file_fuzz.cpp -- libFuzzer target for the sharing file, kept
// with the records and open to the player's editor: no crash on any input;
// what the reader accepts, written again, reads back the same; and the
// writer gives one text for it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sharing/sharing_file.h"
#include "sealed_text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Same(const sharing::SharingFile& a, const sharing::SharingFile& b) {
    if (a.key != b.key || a.server != b.server || a.name != b.name || a.autoShare != b.autoShare) return false;
    for (int i = 0; i < records::kLevels; ++i) {
        const sharing::LevelShare& x = a.level[i];
        const sharing::LevelShare& y = b.level[i];
        if (x.frames != y.frames || x.state != y.state || x.round != y.round || x.place != y.place ||
            x.reason != y.reason)
            return false;
    }
    return true;
}

void One(const char* data, size_t size) {
    sharing::SharingFile read;
    std::string why;
    if (!sharing::DecodeSharing(data, size, &read, &why)) {
        Check(!why.empty());
        return;
    }
    std::string text = sharing::EncodeSharing(read);
    Check(text.size() <= sharing::kMaxSharingBytes);
    sharing::SharingFile back;
    Check(sharing::DecodeSharing(text.data(), text.size(), &back, &why) && Same(back, read));
    Check(sharing::EncodeSharing(back) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    One(reinterpret_cast<const char*>(data), size);
    std::string sealed = Sealed(text);
    if (sealed != text) One(sealed.data(), sealed.size());
    return 0;
}
