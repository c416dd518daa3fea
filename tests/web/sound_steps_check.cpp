// SPDX-License-Identifier: MIT
// sound_steps_check.cpp -- the browser build's stepwise MP3 decoder against
// the mixer's own load, run under Node.js: for each MP3 given, and for
// damaged copies of it (cut short, a stretch of its frames garbled or
// zeroed, a tag added at its end), the sound decoded a step at a time must
// be byte for byte the sound Mix_LoadWAV_RW gives (a damaged file's too: the
// load keeps what the decoder made of it), and no sound where it gives none.
// The given files themselves must be decoded in steps (in more than one
// where they are longer than a step): a check that fell back to the mixer's
// load would prove nothing.
//
// usage: sound_steps_check MP3...    exit code 0 when every case matches
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/sound_steps.h"

namespace {

// The most a step decodes: eight fragments of 2048 stereo 16-bit frames.
constexpr size_t kStepBytes = 8 * 2048 * 4;

struct Result {
    std::vector<uint8_t> samples;
    bool made = false;
    int steps = 0;
    bool stepped = false;
};

Result Whole(const std::vector<uint8_t>& bytes) {
    Result r;
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
    if (chunk) {
        r.made = true;
        r.samples.assign(chunk->abuf, chunk->abuf + chunk->alen);
        Mix_FreeChunk(chunk);
    }
    return r;
}

Result Stepped(const std::vector<uint8_t>& bytes) {
    plat::SoundSteps* steps = plat::BeginSoundSteps(bytes.data(), bytes.size());
    if (!steps) return Whole(bytes);
    Result r;
    r.stepped = true;
    for (bool over = false; !over; ++r.steps) over = plat::StepSound(steps);
    Mix_Chunk* chunk = plat::FinishSoundSteps(steps);
    r.made = true;
    r.samples.assign(chunk->abuf, chunk->abuf + chunk->alen);
    Mix_FreeChunk(chunk);
    return r;
}

int Check(const std::string& name, const std::vector<uint8_t>& bytes, bool mustStep) {
    Result whole = Whole(bytes), stepped = Stepped(bytes);
    bool ok = whole.made == stepped.made && whole.samples == stepped.samples &&
              (!mustStep || (stepped.stepped && (stepped.steps > 1 || stepped.samples.size() <= kStepBytes)));
    std::printf("%s %s: %zu bytes of samples (%zu whole), %s\n", ok ? "same" : "DIFFERENT", name.c_str(),
                stepped.samples.size(), whole.samples.size(),
                stepped.stepped ? (std::to_string(stepped.steps) + " steps").c_str() : "decoded whole");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MP3...\n", argv[0]);
        return 2;
    }
    if (SDL_Init(0) != 0 || !plat::OpenMixer(nullptr)) {
        std::fprintf(stderr, "sound_steps_check: no mixer: %s\n", SDL_GetError());
        return 1;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 1024) {
            std::fprintf(stderr, "sound_steps_check: %s: not a sound of any length\n", argv[i]);
            return 1;
        }
        const std::string name = argv[i];
        failures += Check(name, bytes, true);
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 3 + 77);
        failures += Check(name + " (cut short)", cut, false);
        std::vector<uint8_t> garbled = bytes;
        for (size_t j = garbled.size() / 2; j < garbled.size() / 2 + 600; ++j) garbled[j] = uint8_t(j * 131 + 7);
        failures += Check(name + " (garbled in the middle)", garbled, false);
        std::vector<uint8_t> zeroed = bytes;
        std::memset(zeroed.data() + zeroed.size() / 4, 0, 3000);
        failures += Check(name + " (zeroed in the middle)", zeroed, false);
        std::vector<uint8_t> tagged = bytes;
        std::vector<uint8_t> tag(128, ' ');
        std::memcpy(tag.data(), "TAGa title", 10);
        tagged.insert(tagged.end(), tag.begin(), tag.end());
        failures += Check(name + " (an ID3v1 tag at its end)", tagged, false);
    }
    Mix_CloseAudio();
    SDL_Quit();
    std::printf("sound_steps_check: %s\n", failures ? "the stepwise decoder differs" : "every case the same");
    return failures ? 1 : 0;
}
