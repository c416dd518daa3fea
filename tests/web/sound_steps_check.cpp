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
// Then the loading queue as the page runs it, a step at a time, on the first
// file: a handle deleted while its sound is decoding ends its load with
// nothing left; one loaded in steps plays the mixer's samples; loaded again
// it comes from the cache in one step; a missing file fails in one step; and
// the game may end with a decoding under way.
//
// usage: sound_steps_check MP3...    (from the source folder, whose 素材/ the
//                                     queue's cases read)
// Exit code 0 when every case holds.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/audio/sound_steps.h"
#include "platform/platform.h"
#include "platform/platform_control.h"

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

int gFailures = 0;

void Expect(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "holds" : "FAILS", what);
    gFailures += !ok;
}

// Runs the queue's steps until it is empty; how many ran.
int RunAllSteps() {
    int steps = 1;
    while (plat::RunLoadStep()) ++steps;
    return steps;
}

std::vector<uint8_t> Samples(int handle) {
    const int16_t* samples;
    long count;
    int channels;
    if (!PlatformSoundSamples(handle, &samples, &count, &channels)) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    return std::vector<uint8_t>(bytes, bytes + count * sizeof(int16_t));
}

void QueueChecks(const std::vector<uint8_t>& fileBytes) {
    const char* music = "素材\\タイトル\\Rainbow_Friends.mp3";
    SetUseASyncLoadFlag(1);
    int h = LoadSoundMem(music);
    plat::RunLoadStep();  // the file read, the decoding begun
    plat::RunLoadStep();  // a part of it decoded
    Expect(GetASyncLoadNum() == 1 && PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE) == -1,
           "a sound part of the way through its decoding is still loading and plays nothing");
    Expect(DeleteSoundMem(h, 0) == 0, "a sound still decoding can be deleted");
    Expect(RunAllSteps() == 1 && GetASyncLoadNum() == 0 && PlatformLiveSoundCount() == 0,
           "its load ends at the next step, and nothing of it is left");

    h = LoadSoundMem(music);
    int steps = RunAllSteps();
    Expect(steps > 10 && GetASyncLoadNum() == 0, "a sound is loaded in many steps");
    Expect(Samples(h) == Whole(fileBytes).samples, "the sound loaded in steps plays the mixer's samples");
    Expect(PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE) == 0, "and plays");
    DeleteSoundMem(h, 0);
    h = LoadSoundMem(music);
    Expect(RunAllSteps() == 1 && Samples(h) == Whole(fileBytes).samples,
           "loaded again, it comes from the cache in one step");
    DeleteSoundMem(h, 0);

    int missing = LoadSoundMem("素材\\no such sound.mp3");
    Expect(missing > 0 && RunAllSteps() == 1 && GetASyncLoadNum() == 0 &&
               PlaySoundMem(missing, DX_PLAYTYPE_BACK, TRUE) == -1,
           "a missing file fails in one step; its handle plays nothing");

    LoadSoundMem("素材\\ゲーム\\Happy_City_Life.mp3");
    plat::RunLoadStep();
    plat::RunLoadStep();
    Expect(GetASyncLoadNum() == 1 && DxLib_End() == 0, "the game ends with a decoding under way");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MP3...\n", argv[0]);
        return 2;
    }
    // The game's own start: the mixer as the game opens it, and its queue.
    PlatformUseHeadless(HeadlessConfig{});
    if (DxLib_Init() != 0 || !Mix_QuerySpec(nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "sound_steps_check: no platform or no mixer: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<uint8_t> first;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 1024) {
            std::fprintf(stderr, "sound_steps_check: %s: not a sound of any length\n", argv[i]);
            return 1;
        }
        if (i == 1) first = bytes;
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
    QueueChecks(first);
    std::printf("sound_steps_check: %s\n", failures ? "the stepwise decoder differs"
                                          : gFailures ? "the queue fails" : "every case holds");
    return failures || gFailures ? 1 : 0;
}
