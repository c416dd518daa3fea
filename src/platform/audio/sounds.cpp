// SPDX-License-Identifier: MIT
// sounds.cpp -- sound handles: the sound output, decoding MP3s (whole, or a
// step at a time where the loads share the frame loop's thread; kept in the
// sound cache), playback with up to three buffers per sound, volume,
// release, and the record of sound starts the tests read.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/assets/formats.h"
#include "platform/assets/kinds.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound_cache.h"
#include "platform/audio/sound_steps.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/report.h"
#include "platform/sys/sys.h"

namespace plat {
namespace {

constexpr int kMaxSounds = 256;
constexpr int kBuffers = 3;

struct SoundSlot : AssetSlot {
    Mix_Chunk* chunk = nullptr;
    int cacheEntry = -1;  // in the sound cache, or -1 when the slot owns its chunk
    int volume = 255;
    int channels[kBuffers] = {-1, -1, -1};
    int bufferCount = kBuffers;
    int nextBuffer = 0;
};

SoundSlot gSounds[kMaxSounds];
bool gAudioOpen = false;
int gAudioRate = 44100;
int gAudioChannels = 2;

// Channel -> handle that started it, so a release stops only its own plays.
constexpr int kChannels = 64;
int gChannelOwner[kChannels];

constexpr int kMaxStarts = 64;
char gStarts[kMaxStarts][kPathBytes];
int gStartCount = 0;

Mix_Chunk* ChunkOf(const Decoded& d) { return static_cast<Mix_Chunk*>(d.data); }

// A sound file read and checked, before decoding.
struct SoundFile {
    sys::FileIdentity id;
    bool known = false;  // its identity, for the cache
    std::vector<uint8_t> bytes;
    double seconds = 0;  // the length its header tells, 0 when it cannot
};

// Takes the sound from the cache (true with *cached set), or reads and
// checks its file (true with *cached false). Called without gAssetLock.
// Throws std::bad_alloc.
bool ReadSoundFile(const char* gamePath, SoundFile* file, Decoded* out, bool* cached, std::string* reason) {
    *cached = false;
    std::string host = HostPath(gamePath);
    file->known = sys::IdentifyFile(host.c_str(), &file->id);
    if (file->known) {
        std::lock_guard<std::mutex> lock(gAssetLock);
        out->cacheEntry = TakeCached(gamePath, file->id);
        if (out->cacheEntry >= 0) {
            out->data = CachedChunk(out->cacheEntry);
            *cached = true;
            return true;
        }
    }
    if (!sys::ReadWholeFile(host.c_str(), kMaxSoundFileBytes, &file->bytes, reason)) return false;
    return CheckMp3(file->bytes.data(), file->bytes.size(), reason, kMaxSoundSeconds, &file->seconds);
}

// What the decoder made of the file (chunk, and the first line it printed,
// "" when it said nothing) as the load's result, kept in the cache where
// there is room. Takes the chunk. Throws std::bad_alloc.
bool AcceptDecoded(const char* gamePath, const SoundFile& file, Mix_Chunk* chunk, const std::string& complaint,
                   Decoded* out, std::string* reason) {
    // A decoder that had to complain skipped part of the file: play nothing
    // rather than a sound with holes in it.
    if (!chunk || !complaint.empty()) {
        if (chunk) Mix_FreeChunk(chunk);
        // Decoded, the sound takes 16-bit samples of every channel.
        double need = (file.seconds > 0 ? file.seconds : 1) * gAudioRate * gAudioChannels * sizeof(int16_t);
        *reason = DecoderFailure(complaint, Mix_GetError(), "damaged MP3: ", static_cast<size_t>(need));
        return false;
    }
    // The header could not tell the length of every file; the decoded one
    // is held to the same limit.
    Uint32 length = chunk->alen;
    double decodedSeconds = double(length) / (gAudioRate * gAudioChannels * sizeof(int16_t));
    if (length == 0 || decodedSeconds > kMaxSoundSeconds) {
        Mix_FreeChunk(chunk);
        *reason = length == 0 ? "no audio in the file"
                                   : "sound of " + std::to_string(static_cast<long long>(decodedSeconds)) +
                                         " s refused (at most " +
                                         std::to_string(static_cast<long long>(kMaxSoundSeconds)) + " s)";
        return false;
    }
    out->data = chunk;
    if (file.known) {
        std::lock_guard<std::mutex> lock(gAssetLock);
        out->cacheEntry = CacheDecoded(gamePath, file.id, chunk);
    }
    return true;
}

// Decodes a file read and checked whole, in one go. Throws std::bad_alloc.
bool DecodeWhole(const char* gamePath, const SoundFile& file, Decoded* out, std::string* reason) {
    BeginLibraryCapture();
    Mix_Chunk* chunk =
        Mix_LoadWAV_RW(SDL_RWFromConstMem(file.bytes.data(), static_cast<int>(file.bytes.size())), 1);
    std::string complaint = EndLibraryCapture();
    return AcceptDecoded(gamePath, file, chunk, complaint, out, reason);
}

// Decodes an MP3 whole, or takes it from the cache. Called without
// gAssetLock. Throws std::bad_alloc.
bool DecodeSoundFile(const char* gamePath, Decoded* out, std::string* reason) {
    SoundFile file;
    bool cached;
    if (!ReadSoundFile(gamePath, &file, out, &cached, reason)) return false;
    return cached || DecodeWhole(gamePath, file, out, reason);
}

// A sound that cannot be had for want of memory is a failed load like any
// other, not the end of the game.
bool DecodeSound(const char* gamePath, Decoded* out, std::string* reason) {
    try {
        return DecodeSoundFile(gamePath, out, reason);
    } catch (const std::bad_alloc&) {
        *reason = sys::kOutOfMemory;
        return false;
    }
}

// Called with gAssetLock held.
void ReleaseSound(SoundSlot& s, int handle) {
    if (s.chunk) {
        for (int ch = 0; ch < kChannels; ++ch) {
            if (gChannelOwner[ch] == handle) {
                if (Mix_GetChunk(ch) == s.chunk) Mix_HaltChannel(ch);
                gChannelOwner[ch] = 0;
            }
        }
        ReleaseChunk(s.chunk, s.cacheEntry);
    }
    s.chunk = nullptr;
    s.cacheEntry = -1;
    s.state.store(kFree, std::memory_order_release);
}

// Ends the stepwise decoding under way, if any (below).
void EndStepping();

}  // namespace

bool OpenMixer(const char* driver) {
    // nullptr puts back SDL's own choice (and SDL_AUDIODRIVER's), also
    // after a driver named before did not open.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) == 0) {
        ApplyMixHeadroom();
        return true;
    }
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
}

void StartSounds(bool (*openAudio)()) {
    gAudioOpen = openAudio();
    if (!gAudioOpen) std::fprintf(stderr, "pluviota: no sound at all: %s\n", SDL_GetError());
    gStartCount = 0;
    for (int& owner : gChannelOwner) owner = 0;
    if (!gAudioOpen) return;
    Mix_AllocateChannels(kChannels);
    int frequency, channels;
    Uint16 format;
    if (Mix_QuerySpec(&frequency, &format, &channels)) {
        gAudioRate = frequency;
        gAudioChannels = channels;
    }
}

namespace {

// The end of the sound kind (kinds.h), and of the sound output with it.
void SoundsShutdown() {
    EndStepping();
    if (gAudioOpen) Mix_HaltChannel(-1);
    for (int i = 0; i < kMaxSounds; ++i)
        if (gSounds[i].state.load() != kFree)
            ReleaseSound(gSounds[i], EncodeHandle(kSoundKind, i, gSounds[i].generation));
    EvictAllCached();
    if (gAudioOpen) Mix_CloseAudio();
    Mix_Quit();
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    gAudioOpen = false;
}

// The sound being decoded a step at a time, on the frame loop's thread.
struct Stepping {
    int slot = -1;
    char path[kPathBytes];
    SoundFile file;
    SoundSteps* steps = nullptr;
    std::string complaint;  // the decoder's first line over all its steps
};
Stepping gStepping;

void EndStepping() {
    AbandonSoundSteps(gStepping.steps);
    gStepping.steps = nullptr;
    gStepping.slot = -1;
    // The file's bytes go too: a held copy of the music is no small thing.
    SoundFile none;
    std::swap(gStepping.file, none);
    gStepping.complaint.clear();
}

// One step of the decoder, its complaints kept. Throws std::bad_alloc.
template <typename Step>
auto Captured(Step step) -> decltype(step()) {
    BeginLibraryCapture();
    try {
        auto result = step();
        std::string said = EndLibraryCapture();
        if (gStepping.complaint.empty()) gStepping.complaint = said;
        return result;
    } catch (...) {
        EndLibraryCapture();
        throw;
    }
}

// The first step: the cache, the file, and the decoding begun -- or done
// whole, for a file the stepwise decoder leaves to the mixer. True when the
// load is over then, with *ok and *d its result.
bool BeginStepping(int slot, Decoded* d, bool* ok, std::string* reason) {
    Stepping& st = gStepping;
    st.slot = slot;
    bool cached;
    if (!ReadSoundFile(st.path, &st.file, d, &cached, reason)) {
        *ok = false;
        return true;
    }
    if (cached) {
        *ok = true;
        return true;
    }
    st.steps = Captured([&] { return BeginSoundSteps(st.file.bytes.data(), st.file.bytes.size()); });
    if (st.steps) return false;
    *ok = DecodeWhole(st.path, st.file, d, reason);
    return true;
}

// The next step of the decoding begun; true when the load is over.
bool ContinueStepping(Decoded* d, bool* ok, std::string* reason) {
    Stepping& st = gStepping;
    if (!Captured([&] { return StepSound(st.steps); })) return false;
    // Finishing frees the decoding, whatever comes of it.
    SoundSteps* steps = st.steps;
    st.steps = nullptr;
    Mix_Chunk* chunk = Captured([&] { return FinishSoundSteps(steps); });
    *ok = AcceptDecoded(st.path, st.file, chunk, st.complaint, d, reason);
    return true;
}

// One step of a sound's load (the sound kind's step).
bool StepSoundSlot(int slot) {
    Stepping& st = gStepping;
    {
        std::lock_guard<std::mutex> lock(gAssetLock);
        // Deleted while it was loading: nothing more is decoded.
        if (gSounds[slot].state.load() == kCancelled) {
            if (st.slot == slot) EndStepping();
            Publish(kSoundKind, slot, false, Decoded{});
            return true;
        }
        if (st.slot != slot) {
            EndStepping();
            std::memcpy(st.path, gSounds[slot].path, kPathBytes);
        }
    }
    Decoded d;
    bool ok = false, over;
    std::string reason;
    try {
        over = st.slot == slot ? ContinueStepping(&d, &ok, &reason) : BeginStepping(slot, &d, &ok, &reason);
    } catch (const std::bad_alloc&) {
        // A sound that cannot be had for want of memory is a failed load.
        reason = sys::kOutOfMemory;
        ok = false;
        over = true;
    }
    if (!over) return false;
    std::lock_guard<std::mutex> lock(gAssetLock);
    Publish(kSoundKind, slot, ok, d);
    if (!ok) ReportLoadFailure(st.path, reason.c_str());
    EndStepping();
    return true;
}

// The sound kind's table (kinds.h).
AssetSlot& SoundAt(int index) { return gSounds[index]; }

void FillSound(int index, const Decoded& d) {
    SoundSlot& s = gSounds[index];
    s.chunk = ChunkOf(d);
    s.cacheEntry = d.cacheEntry;
}

void DropDecoded(const Decoded& d) { ReleaseChunk(ChunkOf(d), d.cacheEntry); }

// The cache and the mixer are gone or going: only this decoding's own
// memory is freed.
void AbandonDecoded(const Decoded& d) {
    if (d.cacheEntry < 0 && d.data) Mix_FreeChunk(ChunkOf(d));
}

void ReleaseSoundSlot(int index, int handle) { ReleaseSound(gSounds[index], handle); }

void ForgetSoundSlot(int slot) {
    if (gStepping.slot == slot) EndStepping();
}

void ClearSound(int index, int bufferNum) {
    SoundSlot& s = gSounds[index];
    s.chunk = nullptr;
    s.volume = 255;
    s.bufferCount = bufferNum < 1 ? 1 : bufferNum > kBuffers ? kBuffers : bufferNum;
    s.nextBuffer = 0;
    for (int& c : s.channels) c = -1;
}

// The slot a handle names, or null.
SoundSlot* Sound(int handle) {
    int index = SlotOf(kSoundKind, handle);
    return index < 0 ? nullptr : &gSounds[index];
}

}  // namespace

const AssetKind kSoundKind = {
    SoundAt,
    kMaxSounds,
    kSoundHandleBit,
    "sound slots",
    "pluviota: too many sounds loaded at once\n",
    DecodeSound,
    FillSound,
    DropDecoded,
    AbandonDecoded,
    ReleaseSoundSlot,
    StepSoundSlot,
    ForgetSoundSlot,
    SoundsShutdown,
};

void PauseAllSounds(bool paused) {
    if (!gAudioOpen) return;
    if (paused) Mix_Pause(-1);
    else Mix_Resume(-1);
}

}  // namespace plat

using namespace plat;

int LoadSoundMem(const char* path, int bufferNum, int /*unionHandle*/) {
    // Without any audio every sound fails alike, and start-up said so once.
    if (!AssetsRunning() || !gAudioOpen || !path) return -1;
    return RequestLoad(kSoundKind, path, ClearSound, bufferNum);
}

int PlaySoundMem(int soundHandle, int playType, int /*topPositionFlag*/) {
    SoundSlot* s = Sound(soundHandle);
    if (!s || s->state.load(std::memory_order_acquire) != kReady || !s->chunk) return -1;
    if (PlatformQuiet() && playType != DX_PLAYTYPE_LOOP) return 0;
    int buffer = s->nextBuffer;
    s->nextBuffer = (s->nextBuffer + 1) % s->bufferCount;
    int channel = s->channels[buffer];
    // The buffer is restarted if it still sounds: a fourth quick play cuts
    // off the oldest of three.
    if (channel >= 0 && Mix_GetChunk(channel) == s->chunk && Mix_Playing(channel)) Mix_HaltChannel(channel);
    else channel = -1;
    // The chunk may be shared with another handle of the same file: the
    // volume belongs to the channel, not the chunk.
    if (channel >= 0) Mix_Volume(channel, s->volume * MIX_MAX_VOLUME / 255);
    channel = Mix_PlayChannel(channel, s->chunk, playType == DX_PLAYTYPE_LOOP ? -1 : 0);
    if (channel >= 0 && channel < kChannels) {
        Mix_Volume(channel, s->volume * MIX_MAX_VOLUME / 255);
        gChannelOwner[channel] = soundHandle;
    }
    s->channels[buffer] = channel;
    if (gStartCount < kMaxStarts) std::memcpy(gStarts[gStartCount++], s->path, kPathBytes);
    return 0;
}

int ChangeVolumeSoundMem(int volume, int soundHandle) {
    SoundSlot* s = Sound(soundHandle);
    if (!s) return -1;
    s->volume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
    for (int ch = 0; ch < kChannels; ++ch)
        if (gChannelOwner[ch] == soundHandle) Mix_Volume(ch, s->volume * MIX_MAX_VOLUME / 255);
    return 0;
}

int DeleteSoundMem(int soundHandle, int /*logOutFlag*/) { return DeleteAsset(kSoundKind, soundHandle); }

int PlatformLiveSoundCount() { return LiveCount(kSoundKind); }

bool PlatformSoundLength(int soundHandle, long* frames, int* rate) {
    const int16_t* samples;
    long count;
    int channels;
    if (!PlatformSoundSamples(soundHandle, &samples, &count, &channels)) return false;
    *frames = count / channels;
    *rate = gAudioRate;
    return true;
}

bool PlatformSoundSamples(int soundHandle, const int16_t** samples, long* count, int* channels) {
    SoundSlot* s = Sound(soundHandle);
    if (!s || s->state.load(std::memory_order_acquire) != kReady || !s->chunk) return false;
    int frequency, chans;
    Uint16 format;
    if (!Mix_QuerySpec(&frequency, &format, &chans)) return false;
    *samples = reinterpret_cast<const int16_t*>(s->chunk->abuf);
    *count = static_cast<long>(s->chunk->alen / sizeof(int16_t));
    *channels = chans;
    return true;
}

bool PlatformSoundBufferPlaying(int soundHandle, int buffer) {
    SoundSlot* s = Sound(soundHandle);
    if (!s || buffer < 0 || buffer >= kBuffers || s->channels[buffer] < 0 || !s->chunk) return false;
    return Mix_GetChunk(s->channels[buffer]) == s->chunk && Mix_Playing(s->channels[buffer]);
}

int PlatformTakeSoundStarts(const char* out[], int max) {
    static char taken[kMaxStarts][kPathBytes];
    int n = gStartCount < max ? gStartCount : max;
    for (int i = 0; i < n; ++i) {
        std::memcpy(taken[i], gStarts[i], kPathBytes);
        out[i] = taken[i];
    }
    gStartCount = 0;
    return n;
}
