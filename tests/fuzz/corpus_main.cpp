// SPDX-License-Identifier: MIT
// corpus_main.cpp -- a fuzz target's corpus replayed as an ordinary test: a
// main that feeds every file of the folders (or the files) it is given to
// LLVMFuzzerTestOneInput, in name order, so that every build and every
// compiler runs what the fuzzer once found. A finding aborts, as under the
// fuzzer; the file's name is written first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#ifdef PLUVIOTA_FUZZ_INITIALIZE
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
#endif

namespace fs = std::filesystem;

int main(int argc, char** argv) {
#ifdef PLUVIOTA_FUZZ_INITIALIZE
    LLVMFuzzerInitialize(&argc, &argv);
#endif
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        fs::path given = fs::u8path(argv[i]);
        if (fs::is_directory(given, error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(given, error))
                if (entry.is_regular_file(error)) files.push_back(entry.path());
        } else if (fs::is_regular_file(given, error)) {
            files.push_back(given);
        }
        if (error || !fs::exists(given)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "%s: no inputs: a corpus is never empty\n", argv[0]);
        return 2;
    }
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.u8string().c_str());
            return 2;
        }
        std::fprintf(stderr, "%s\n", file.u8string().c_str());
        std::fflush(stderr);
        // A copy of its own, as the fuzzer gives: a read past the end is seen.
        std::vector<uint8_t> input(bytes.begin(), bytes.end());
        uint8_t* data = input.empty() ? nullptr : input.data();
        LLVMFuzzerTestOneInput(data, input.size());
    }
    std::printf("%zu inputs, none failed\n", files.size());
    return 0;
}
