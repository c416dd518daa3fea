// SPDX-License-Identifier: MIT
// sounds.cpp -- sound handles: the sound output, decoding MP3s (with a
// cache of decoded sounds), playback with up to three buffers per sound,
// volume, release, and the record of sound starts the tests read.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/assets/formats.h"
#include "platform/assets/slots.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound_steps.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/report.h"
#include "platform/sys/sys.h"

namespace plat {
namespace {

constexpr int kMaxSounds = 256;
constexpr int kBuffers = 3;

struct SoundSlot {
    std::atomic<int> state{kFree};
    int generation = 0;
    Mix_Chunk* chunk = nullptr;
    int cacheEntry = -1;  // in gCache, or -1 when the slot owns its chunk
    int volume = 255;
    int channels[kBuffers] = {-1, -1, -1};
    int bufferCount = kBuffers;
    int nextBuffer = 0;
    char path[kPathBytes];
};

SoundSlot gSounds[kMaxSounds];
bool gAudioOpen = false;
int gAudioRate = 44100;
int gAudioChannels = 2;

// Decoded sounds stay after their handles are released, so that a scene
// shown again (the title after every round) starts without decoding its
// music anew. A changed file (size or time) is decoded again.
struct CachedSound {
    bool used = false;
    char path[kPathBytes];
    sys::FileIdentity identity;
    Mix_Chunk* chunk = nullptr;
    int refs = 0;
    unsigned long lastUse = 0;
};
constexpr int kCacheEntries = 16;
constexpr size_t kCacheBytes = size_t(48) << 20;
CachedSound gCache[kCacheEntries];
unsigned long gCacheClock = 0;

// Channel -> handle that started it, so a release stops only its own plays.
constexpr int kChannels = 64;
int gChannelOwner[kChannels];

constexpr int kMaxStarts = 64;
char gStarts[kMaxStarts][kPathBytes];
int gStartCount = 0;

// Takes a cached decoding of the file if it is still the same file; called
// with gAssetLock held.
int TakeCached(const char* gamePath, const sys::FileIdentity& id) {
    for (int i = 0; i < kCacheEntries; ++i) {
        CachedSound& c = gCache[i];
        if (c.used && c.identity.size == id.size && c.identity.modified == id.modified &&
            std::strcmp(c.path, gamePath) == 0) {
            ++c.refs;
            c.lastUse = ++gCacheClock;
            return i;
        }
    }
    return -1;
}

size_t CachedBytes() {
    size_t total = 0;
    for (const CachedSound& c : gCache)
        if (c.used) total += c.chunk->alen;
    return total;
}

void EvictCached(int i) {
    Mix_FreeChunk(gCache[i].chunk);
    gCache[i].used = false;
    gCache[i].chunk = nullptr;
}

// Keeps a new decoding in the cache if there is room once unused entries,
// oldest first, have gone; returns its entry or -1. Called with gAssetLock
// held.
int CacheDecoded(const char* gamePath, const sys::FileIdentity& id, Mix_Chunk* chunk) {
    for (;;) {
        int freeEntry = -1, oldest = -1;
        for (int i = 0; i < kCacheEntries; ++i) {
            if (!gCache[i].used) {
                if (freeEntry < 0) freeEntry = i;
            } else if (gCache[i].refs == 0 && (oldest < 0 || gCache[i].lastUse < gCache[oldest].lastUse)) {
                oldest = i;
            }
        }
        if (freeEntry >= 0 && CachedBytes() + chunk->alen <= kCacheBytes) {
            CachedSound& c = gCache[freeEntry];
            c.used = true;
            std::snprintf(c.path, kPathBytes, "%s", gamePath);
            c.identity = id;
            c.chunk = chunk;
            c.refs = 1;
            c.lastUse = ++gCacheClock;
            return freeEntry;
        }
        if (oldest < 0) return -1;
        EvictCached(oldest);
    }
}

void ReleaseChunk(Mix_Chunk* chunk, int cacheEntry) {
    if (cacheEntry >= 0) --gCache[cacheEntry].refs;
    else if (chunk) Mix_FreeChunk(chunk);
}

struct Decoded {
    Mix_Chunk* chunk = nullptr;
    int cacheEntry = -1;
};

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
            out->chunk = gCache[out->cacheEntry].chunk;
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
    out->chunk = chunk;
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
void Publish(int index, bool ok, const Decoded& d) {
    SoundSlot& s = gSounds[index];
    if (s.state.load() == kCancelled) {
        ReleaseChunk(d.chunk, d.cacheEntry);
        s.state.store(kFree, std::memory_order_release);
        return;
    }
    s.chunk = d.chunk;
    s.cacheEntry = d.cacheEntry;
    s.state.store(ok ? kReady : kFailed, std::memory_order_release);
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

void SoundsInit(bool audioOpen) {
    gAudioOpen = audioOpen;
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

void SoundsShutdown() {
    EndStepping();
    if (gAudioOpen) Mix_HaltChannel(-1);
    for (int i = 0; i < kMaxSounds; ++i)
        if (gSounds[i].state.load() != kFree) ReleaseSound(gSounds[i], EncodeHandle<true>(i, gSounds[i].generation));
    for (int i = 0; i < kCacheEntries; ++i)
        if (gCache[i].used) EvictCached(i);
    if (gAudioOpen) Mix_CloseAudio();
    Mix_Quit();
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    gAudioOpen = false;
}

void LoadSoundSlot(int slot, const bool* quit) {
    char path[kPathBytes];
    {
        std::lock_guard<std::mutex> lock(gAssetLock);
        std::memcpy(path, gSounds[slot].path, kPathBytes);
    }
    Decoded d;
    std::string reason;
    bool ok = DecodeSound(path, &d, &reason);
    std::lock_guard<std::mutex> lock(gAssetLock);
    if (*quit) {
        // The cache and the mixer are gone or going: only this decoding's
        // own memory is freed.
        if (d.cacheEntry < 0 && d.chunk) Mix_FreeChunk(d.chunk);
        return;
    }
    Publish(slot, ok, d);
    if (!ok) ReportLoadFailure(path, reason.c_str());
}

namespace {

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

}  // namespace

bool StepSoundSlot(int slot) {
    Stepping& st = gStepping;
    {
        std::lock_guard<std::mutex> lock(gAssetLock);
        // Deleted while it was loading: nothing more is decoded.
        if (gSounds[slot].state.load() == kCancelled) {
            if (st.slot == slot) EndStepping();
            Publish(slot, false, Decoded{});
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
    Publish(slot, ok, d);
    if (!ok) ReportLoadFailure(st.path, reason.c_str());
    EndStepping();
    return true;
}

void DropSoundSlot(int slot) {
    if (gStepping.slot == slot) EndStepping();
    gSounds[slot].state.store(kFree);
}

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
    std::unique_lock<std::mutex> lock(gAssetLock);
    int index = TakeSlot(gSounds);
    if (index < 0) {
        ReportOnce("sound slots", "pluviota: too many sounds loaded at once\n");
        return -1;
    }
    SoundSlot& s = gSounds[index];
    GamePath(path, s.path);
    s.chunk = nullptr;
    s.volume = 255;
    s.bufferCount = bufferNum < 1 ? 1 : bufferNum > kBuffers ? kBuffers : bufferNum;
    s.nextBuffer = 0;
    for (int& c : s.channels) c = -1;
    s.state.store(kPending);
    int handle = EncodeHandle<true>(index, s.generation);
    if (SkipDecoding()) {
        Publish(index, true, Decoded{});
        return handle;
    }
    if (AsyncLoading()) {
        Enqueue(JobKind::kSound, index);
        return handle;
    }
    lock.unlock();
    Decoded d;
    std::string reason;
    bool ok = DecodeSound(s.path, &d, &reason);
    lock.lock();
    if (!ok) {
        ReportLoadFailure(s.path, reason.c_str());
        s.state.store(kFree);
        return -1;
    }
    Publish(index, true, d);
    return handle;
}

int PlaySoundMem(int soundHandle, int playType, int /*topPositionFlag*/) {
    SoundSlot* s = DecodeHandle<true>(gSounds, soundHandle);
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
    SoundSlot* s = DecodeHandle<true>(gSounds, soundHandle);
    if (!s) return -1;
    s->volume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
    for (int ch = 0; ch < kChannels; ++ch)
        if (gChannelOwner[ch] == soundHandle) Mix_Volume(ch, s->volume * MIX_MAX_VOLUME / 255);
    return 0;
}

int DeleteSoundMem(int soundHandle, int /*logOutFlag*/) {
    std::lock_guard<std::mutex> lock(gAssetLock);
    SoundSlot* s = DecodeHandle<true>(gSounds, soundHandle);
    if (!s || s->state.load() == kCancelled) return -1;
    if (s->state.load() == kPending) s->state.store(kCancelled);
    else ReleaseSound(*s, soundHandle);
    return 0;
}

namespace plat {
void ReleaseAllSounds() {
    for (int i = 0; i < static_cast<int>(sizeof gSounds / sizeof gSounds[0]); ++i) {
        if (gSounds[i].state.load() == kFree) continue;
        DeleteSoundMem(EncodeHandle<true>(i, gSounds[i].generation), 0);
    }
}
}  // namespace plat

int PlatformLiveSoundCount() {
    int n = 0;
    for (auto& s : gSounds) {
        int st = s.state.load();
        n += st == kReady || st == kPending;
    }
    return n;
}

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
    SoundSlot* s = DecodeHandle<true>(gSounds, soundHandle);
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
    SoundSlot* s = DecodeHandle<true>(gSounds, soundHandle);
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
