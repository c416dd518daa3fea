// SPDX-License-Identifier: MIT
// records_file_fuzz.cpp -- libFuzzer target for the records file, which a
// player may edit or a full disk may cut: no crash on any input; what the
// reader accepts, written again, reads back as the same records; and the
// writer gives one text for them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "records/records_file.h"
#include "sealed_text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Same(const records::Records& a, const records::Records& b) {
    for (int i = 0; i < records::kLevels; ++i) {
        const records::LevelRecord& x = a.level[i];
        const records::LevelRecord& y = b.level[i];
        if (x.bestFrames != y.bestFrames || x.played != y.played || std::strcmp(x.date, y.date) != 0) return false;
    }
    return true;
}

void One(const char* data, size_t size) {
    records::Records read;
    std::string why;
    if (!records::DecodeRecords(data, size, &read, &why)) {
        Check(!why.empty());
        return;
    }
    for (const records::LevelRecord& level : read.level)
        Check(std::strlen(level.date) < sizeof level.date && (level.bestFrames != 0 || std::strcmp(level.date, "-") == 0));
    std::string text = records::EncodeRecords(read);
    records::Records back;
    Check(records::DecodeRecords(text.data(), text.size(), &back, &why) && Same(back, read));
    Check(records::EncodeRecords(back) == text);
    // A merge with itself changes nothing.
    Check(Same(records::MergeRecords(read, read), read));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    One(reinterpret_cast<const char*>(data), size);
    std::string sealed = Sealed(text);
    if (sealed != text) One(sealed.data(), sealed.size());
    return 0;
}
