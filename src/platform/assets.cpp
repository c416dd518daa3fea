// assets.cpp -- picture and sound handles, their decoding, background loading
// on a worker thread, and sound playback with three buffers per sound.
//
// A handle is a slot index plus a generation, so a released handle never
// reaches the picture or sound that later takes its slot. The worker decodes
// outside the lock and publishes a slot's result with one state change; the
// frame loop only ever reads published results.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <strings.h>
#include <sys/stat.h>
#include <type_traits>

#include "internal.h"

namespace plat {
namespace {

enum SlotState { kFree, kPending, kReady, kFailed, kCancelled };

constexpr int kMaxGraphs = 512;
constexpr int kMaxSounds = 256;
constexpr int kBuffers = 3;
constexpr int kMaxJobs = kMaxGraphs + kMaxSounds;
constexpr int kPathBytes = 512;
// Larger pictures are refused before decoding: the game's own are 800 x 600.
constexpr int kMaxPictureSide = 4096;

struct GraphSlot {
    std::atomic<int> state{kFree};
    int generation = 0;
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    bool opaque = false;
    char path[kPathBytes];
};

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

struct Job {
    bool sound;
    int slot;
};

GraphSlot gGraphs[kMaxGraphs];
SoundSlot gSounds[kMaxSounds];

std::mutex gLock;  // slot states changing hands, the job queue, gReported
std::condition_variable gWork, gDone;
Job gJobs[kMaxJobs];
int gJobHead = 0, gJobCount = 0;
std::atomic<int> gPending{0};
bool gQuit = false;
std::thread gWorker;
bool gAsync = false;
bool gAudioOpen = false;
int gAudioRate = 44100;
bool gInitialised = false;

// Decoded sounds stay after their handles are released, so that a scene
// shown again (the title after every round) starts without decoding its
// music anew. A changed file (size or time) is decoded again.
struct CachedSound {
    bool used = false;
    char path[kPathBytes];
    long long size = 0, mtime = 0;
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

char gReported[64][kPathBytes];
int gReportedCount = 0;

constexpr int kMaxStarts = 64;
char gStarts[kMaxStarts][kPathBytes];
int gStartCount = 0;

// A handle is slot + 1 in bits 0-11, the slot's generation in bits 12-25,
// and bit 26 set for a sound, so that a sound handle given to DeleteGraph
// (or a picture handle to PlaySoundMem) is refused instead of reaching a
// slot of the other kind that happens to carry the same numbers.
constexpr int kSoundHandleBit = 1 << 26;

template <typename Slot>
constexpr int KindBit() {
    return std::is_same<Slot, SoundSlot>::value ? kSoundHandleBit : 0;
}

template <typename Slot>
int EncodeHandle(int slot, int generation) {
    return KindBit<Slot>() | ((generation & 0x3FFF) << 12) | (slot + 1);
}

template <typename Slot, int N>
Slot* DecodeHandle(Slot (&slots)[N], int handle, int* index = nullptr) {
    if (handle <= 0 || (handle & ~0x7FFFFFF) != 0 || (handle & kSoundHandleBit) != KindBit<Slot>()) return nullptr;
    int slot = (handle & 0xFFF) - 1;
    if (slot < 0 || slot >= N) return nullptr;
    Slot& s = slots[slot];
    if (s.state.load(std::memory_order_acquire) == kFree || (s.generation & 0x3FFF) != ((handle >> 12) & 0x3FFF))
        return nullptr;
    if (index) *index = slot;
    return &s;
}

// Reads the picture's size from its header. Refuses what is not a PNG or a
// JPEG, and sizes that would take more memory than the game can spare.
// True when the name ends in the extension, whatever its case.
bool HasExtension(const char* path, const char* ext) {
    size_t n = std::strlen(path), e = std::strlen(ext);
    return n >= e && strcasecmp(path + n - e, ext) == 0;
}

bool CheckPictureHeader(const char* path, SDL_RWops* rw, char* reason, int reasonSize) {
    unsigned char head[24];
    size_t got = SDL_RWread(rw, head, 1, sizeof head);
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    long width = -1, height = -1;
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool isPng = got >= 24 && std::memcmp(head, kPng, 8) == 0;
    bool isJpeg = got >= 4 && head[0] == 0xFF && head[1] == 0xD8;
    // A picture must be what its name says: another format under the name
    // is a file put in the wrong place, not a picture to show.
    if ((HasExtension(path, ".png") && !isPng) ||
        ((HasExtension(path, ".jpg") || HasExtension(path, ".jpeg")) && !isJpeg)) {
        if (isPng || isJpeg)
            std::snprintf(reason, reasonSize, "a %s picture under a name that says otherwise", isPng ? "PNG" : "JPEG");
        else std::snprintf(reason, reasonSize, "not a PNG or JPEG picture");
        return false;
    }
    if (isPng) {
        width = (long(head[16]) << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
        height = (long(head[20]) << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
        // Walk the chunks to the end marker: a PNG cut short is refused here
        // instead of half-decoded.
        Sint64 size = SDL_RWsize(rw), pos = 8;
        bool complete = false;
        while (pos + 12 <= size) {
            unsigned char chunk[8];
            if (SDL_RWseek(rw, pos, RW_SEEK_SET) < 0 || SDL_RWread(rw, chunk, 1, 8) != 8) break;
            Sint64 length = (Sint64(chunk[0]) << 24) | (chunk[1] << 16) | (chunk[2] << 8) | chunk[3];
            pos += 12 + length;
            if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
                complete = pos <= size;
                break;
            }
        }
        SDL_RWseek(rw, 0, RW_SEEK_SET);
        if (!complete) {
            std::snprintf(reason, reasonSize, "damaged PNG: cut short");
            return false;
        }
    } else if (isJpeg) {
        // Walk the JPEG segments to the frame header.
        Sint64 pos = 2;
        for (int guard = 0; guard < 4096; ++guard) {
            unsigned char m[9];
            SDL_RWseek(rw, pos, RW_SEEK_SET);
            if (SDL_RWread(rw, m, 1, 4) != 4 || m[0] != 0xFF) break;
            int marker = m[1];
            if (marker == 0xFF) {
                ++pos;
                continue;
            }
            int length = (m[2] << 8) | m[3];
            bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (SDL_RWread(rw, m + 4, 1, 5) != 5) break;
                height = (m[5] << 8) | m[6];
                width = (m[7] << 8) | m[8];
                break;
            }
            if (length < 2 || marker == 0xD9 || marker == 0xDA) break;
            pos += 2 + length;
        }
        SDL_RWseek(rw, 0, RW_SEEK_SET);
        if (width < 0) {
            std::snprintf(reason, reasonSize, "damaged JPEG: no frame header");
            return false;
        }
        // A JPEG cut short lacks its end marker; the decoder would fill the
        // rest with grey and call it a success.
        Sint64 size = SDL_RWsize(rw);
        unsigned char tail[2] = {0, 0};
        if (size < 4 || SDL_RWseek(rw, size - 2, RW_SEEK_SET) < 0 || SDL_RWread(rw, tail, 1, 2) != 2 ||
            tail[0] != 0xFF || tail[1] != 0xD9) {
            SDL_RWseek(rw, 0, RW_SEEK_SET);
            std::snprintf(reason, reasonSize, "damaged JPEG: cut short");
            return false;
        }
        SDL_RWseek(rw, 0, RW_SEEK_SET);
    } else {
        std::snprintf(reason, reasonSize, "not a PNG or JPEG picture");
        return false;
    }
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        std::snprintf(reason, reasonSize, "picture size %ld x %ld refused (at most %d x %d)", width, height,
                      kMaxPictureSide, kMaxPictureSide);
        return false;
    }
    return true;
}

// Decodes a picture into the slot's own pixel array. Runs on either thread.
bool DecodePicture(const char* gamePath, uint32_t** pixels, int* width, int* height, bool* opaque, char* reason,
                   int reasonSize) {
    char host[kPathBytes * 2];
    HostPath(gamePath, host, sizeof host);
    SDL_RWops* rw = SDL_RWFromFile(host, "rb");
    if (!rw) {
        std::snprintf(reason, reasonSize, "%s", SDL_GetError());
        return false;
    }
    if (!CheckPictureHeader(gamePath, rw, reason, reasonSize)) {
        SDL_RWclose(rw);
        return false;
    }
    SDL_Surface* loaded = IMG_Load_RW(rw, 1);
    if (!loaded) {
        std::snprintf(reason, reasonSize, "%s", IMG_GetError());
        return false;
    }
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb) {
        std::snprintf(reason, reasonSize, "%s", SDL_GetError());
        return false;
    }
    auto* out = static_cast<uint32_t*>(std::malloc(size_t(argb->w) * argb->h * sizeof(uint32_t)));
    if (!out) {
        SDL_FreeSurface(argb);
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    bool allOpaque = true;
    SDL_LockSurface(argb);
    for (int y = 0; y < argb->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            out[y * argb->w + x] = row[x];
            allOpaque &= (row[x] >> 24) == 0xFF;
        }
    }
    SDL_UnlockSurface(argb);
    *pixels = out;
    *width = argb->w;
    *height = argb->h;
    *opaque = allOpaque;
    SDL_FreeSurface(argb);
    return true;
}

// An MP3 starts with an ID3 tag or an MPEG audio frame; anything else under
// the name (a WAV, say) is refused rather than played. A file shorter than
// its own Xing/Info header says was cut short: its decoding would end early.
bool CheckMp3(SDL_RWops* rw, char* reason, int reasonSize) {
    unsigned char head[10];
    Sint64 fileSize = SDL_RWsize(rw);
    Sint64 start = 0;
    bool ok = SDL_RWread(rw, head, 1, 10) == 10;
    if (ok && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        start = 10 + ((Sint64(head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) | ((head[8] & 0x7F) << 7) |
                      (head[9] & 0x7F));
        ok = SDL_RWseek(rw, start, RW_SEEK_SET) == start && SDL_RWread(rw, head, 1, 4) == 4;
    }
    if (!ok || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) {
        SDL_RWseek(rw, 0, RW_SEEK_SET);
        std::snprintf(reason, reasonSize, "not an MP3 sound");
        return false;
    }
    bool mpeg1 = (head[1] & 0x18) == 0x18;
    bool mono = (head[3] & 0xC0) == 0xC0;
    int side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    unsigned char tag[16];
    if (SDL_RWseek(rw, start + 4 + side, RW_SEEK_SET) >= 0 && SDL_RWread(rw, tag, 1, 16) == 16 &&
        (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0) && (tag[7] & 0x03) == 0x03) {
        Sint64 streamBytes = (Sint64(tag[12]) << 24) | (tag[13] << 16) | (tag[14] << 8) | tag[15];
        if (fileSize >= 0 && fileSize - start < streamBytes) {
            SDL_RWseek(rw, 0, RW_SEEK_SET);
            std::snprintf(reason, reasonSize, "damaged MP3: cut short (%lld of %lld bytes)",
                          static_cast<long long>(fileSize - start), static_cast<long long>(streamBytes));
            return false;
        }
    }
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    return true;
}

// Takes a cached decoding of the file if it is still the same file; called
// with gLock held.
int TakeCached(const char* gamePath, long long size, long long mtime) {
    for (int i = 0; i < kCacheEntries; ++i) {
        CachedSound& c = gCache[i];
        if (c.used && c.size == size && c.mtime == mtime && std::strcmp(c.path, gamePath) == 0) {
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
// oldest first, have gone; returns its entry or -1. Called with gLock held.
int CacheDecoded(const char* gamePath, long long size, long long mtime, Mix_Chunk* chunk) {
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
            c.size = size;
            c.mtime = mtime;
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

// Decodes an MP3 (or takes it from the cache). Called without gLock.
bool DecodeSound(const char* gamePath, Mix_Chunk** chunk, int* cacheEntry, char* reason, int reasonSize) {
    *cacheEntry = -1;
    char host[kPathBytes * 2];
    HostPath(gamePath, host, sizeof host);
    struct stat st;
    bool known = stat(host, &st) == 0;
    long long size = known ? st.st_size : -1;
    long long mtime = known ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : -1;
    if (known) {
        std::lock_guard<std::mutex> lock(gLock);
        *cacheEntry = TakeCached(gamePath, size, mtime);
        if (*cacheEntry >= 0) {
            *chunk = gCache[*cacheEntry].chunk;
            return true;
        }
    }
    SDL_RWops* rw = SDL_RWFromFile(host, "rb");
    if (!rw) {
        std::snprintf(reason, reasonSize, "%s", SDL_GetError());
        return false;
    }
    if (!CheckMp3(rw, reason, reasonSize)) {
        SDL_RWclose(rw);
        return false;
    }
    *chunk = Mix_LoadWAV_RW(rw, 1);
    if (!*chunk) {
        std::snprintf(reason, reasonSize, "%s", Mix_GetError());
        return false;
    }
    if ((*chunk)->alen == 0) {
        Mix_FreeChunk(*chunk);
        *chunk = nullptr;
        std::snprintf(reason, reasonSize, "no audio in the file");
        return false;
    }
    if (known) {
        std::lock_guard<std::mutex> lock(gLock);
        *cacheEntry = CacheDecoded(gamePath, size, mtime, *chunk);
    }
    return true;
}

void ReportFailure(const char* path, const char* reason) {
    ReportOnce(path, "pluviota: cannot load %s: %s\n", path, reason);
}

void FinishGraph(int index, bool ok, uint32_t* pixels, int w, int h, bool opaque) {
    GraphSlot& g = gGraphs[index];
    if (g.state.load() == kCancelled) {
        std::free(pixels);
        g.state.store(kFree, std::memory_order_release);
        return;
    }
    g.pixels = pixels;
    g.width = w;
    g.height = h;
    g.opaque = opaque;
    g.state.store(ok ? kReady : kFailed, std::memory_order_release);
}

void FinishSound(int index, bool ok, Mix_Chunk* chunk, int cacheEntry) {
    SoundSlot& s = gSounds[index];
    if (s.state.load() == kCancelled) {
        ReleaseChunk(chunk, cacheEntry);
        s.state.store(kFree, std::memory_order_release);
        return;
    }
    s.chunk = chunk;
    s.cacheEntry = cacheEntry;
    s.state.store(ok ? kReady : kFailed, std::memory_order_release);
}

void WorkerMain() {
    std::unique_lock<std::mutex> lock(gLock);
    for (;;) {
        gWork.wait(lock, [] { return gQuit || gJobCount > 0; });
        if (gQuit) break;
        Job job = gJobs[gJobHead];
        gJobHead = (gJobHead + 1) % kMaxJobs;
        --gJobCount;
        char path[kPathBytes];
        std::memcpy(path, job.sound ? gSounds[job.slot].path : gGraphs[job.slot].path, kPathBytes);
        lock.unlock();
        char reason[256];
        bool ok;
        if (job.sound) {
            Mix_Chunk* chunk = nullptr;
            int cacheEntry = -1;
            ok = DecodeSound(path, &chunk, &cacheEntry, reason, sizeof reason);
            lock.lock();
            FinishSound(job.slot, ok, chunk, cacheEntry);
        } else {
            uint32_t* pixels = nullptr;
            int w = 0, h = 0;
            bool opaque = false;
            ok = DecodePicture(path, &pixels, &w, &h, &opaque, reason, sizeof reason);
            lock.lock();
            FinishGraph(job.slot, ok, pixels, w, h, opaque);
        }
        if (!ok) ReportFailure(path, reason);
        gPending.fetch_sub(1);
        gDone.notify_all();
    }
}

template <typename Slot, int N>
int TakeSlot(Slot (&slots)[N]) {
    for (int i = 0; i < N; ++i) {
        if (slots[i].state.load() == kFree) {
            slots[i].generation = (slots[i].generation + 1) & 0x3FFF;
            if (slots[i].generation == 0) slots[i].generation = 1;
            return i;
        }
    }
    return -1;
}

// The game's path with '/' between folders, as it is kept and reported.
void GamePath(const char* in, char* out) {
    int i = 0;
    for (; in[i] && i < kPathBytes - 1; ++i) out[i] = in[i] == '\\' ? '/' : in[i];
    out[i] = 0;
}

void Enqueue(bool sound, int slot) {
    gJobs[(gJobHead + gJobCount) % kMaxJobs] = Job{sound, slot};
    ++gJobCount;
    gPending.fetch_add(1);
    gWork.notify_one();
}

void ReleaseGraph(GraphSlot& g) {
    std::free(g.pixels);
    g.pixels = nullptr;
    g.state.store(kFree, std::memory_order_release);
}

// Called with gLock held.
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

}  // namespace

bool AssetsInit(bool headless) {
    gQuit = false;
    gJobHead = gJobCount = 0;
    gPending = 0;
    gAsync = false;
    gStartCount = 0;
    gReportedCount = 0;
    // Silence stands in for a missing sound card: the sounds still load and
    // "play", so the game behaves the same with or without one.
    const char* driver = headless ? "dummy" : nullptr;
    if (driver) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    gAudioOpen = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) == 0;
    if (!gAudioOpen && !headless) {
        std::fprintf(stderr, "pluviota: no sound: %s\n", SDL_GetError());
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
        gAudioOpen = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) == 0;
    }
    for (int& owner : gChannelOwner) owner = 0;
    if (gAudioOpen) {
        Mix_AllocateChannels(kChannels);
        int frequency, channels;
        Uint16 format;
        if (Mix_QuerySpec(&frequency, &format, &channels)) gAudioRate = frequency;
    } else {
        std::fprintf(stderr, "pluviota: no sound at all: %s\n", SDL_GetError());
    }
    gWorker = std::thread(WorkerMain);
    gInitialised = true;
    return true;
}

void AssetsShutdown() {
    if (!gInitialised) return;
    {
        std::lock_guard<std::mutex> lock(gLock);
        gQuit = true;
        // Queued loads are dropped; the one being decoded finishes first.
        for (int i = 0; i < gJobCount; ++i) {
            Job job = gJobs[(gJobHead + i) % kMaxJobs];
            if (job.sound) gSounds[job.slot].state.store(kFree);
            else gGraphs[job.slot].state.store(kFree);
        }
        gJobCount = 0;
    }
    gWork.notify_all();
    if (gWorker.joinable()) gWorker.join();
    if (gAudioOpen) Mix_HaltChannel(-1);
    for (auto& g : gGraphs)
        if (g.state.load() != kFree) ReleaseGraph(g);
    for (int i = 0; i < kMaxSounds; ++i)
        if (gSounds[i].state.load() != kFree) ReleaseSound(gSounds[i], EncodeHandle<SoundSlot>(i, gSounds[i].generation));
    for (int i = 0; i < kCacheEntries; ++i)
        if (gCache[i].used) EvictCached(i);
    if (gAudioOpen) Mix_CloseAudio();
    Mix_Quit();
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    gAudioOpen = false;
    gPending = 0;
    gInitialised = false;
}

void WaitForLoads() {
    std::unique_lock<std::mutex> lock(gLock);
    gDone.wait(lock, [] { return gPending.load() == 0; });
}

void PauseAllSounds(bool paused) {
    if (!gAudioOpen) return;
    if (paused) Mix_Pause(-1);
    else Mix_Resume(-1);
}

bool LookupPicture(int handle, Picture* out) {
    GraphSlot* g = DecodeHandle(gGraphs, handle);
    if (!g || g->state.load(std::memory_order_acquire) != kReady) return false;
    *out = Picture{g->pixels, g->width, g->height, g->opaque};
    return true;
}

void ReportOnce(const char* key, const char* format, ...) {
    for (int i = 0; i < gReportedCount; ++i)
        if (std::strcmp(gReported[i], key) == 0) return;
    if (gReportedCount < 64) std::snprintf(gReported[gReportedCount++], kPathBytes, "%s", key);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace plat

using namespace plat;

int SetUseASyncLoadFlag(int flag) {
    gAsync = flag != 0;
    return 0;
}

int GetASyncLoadNum() { return gPending.load(); }

int LoadGraph(const char* path, int /*notUse3DFlag*/) {
    if (!gInitialised || !path) return -1;
    std::unique_lock<std::mutex> lock(gLock);
    int index = TakeSlot(gGraphs);
    if (index < 0) {
        ReportOnce("graph slots", "pluviota: too many pictures loaded at once\n");
        return -1;
    }
    GraphSlot& g = gGraphs[index];
    GamePath(path, g.path);
    g.pixels = nullptr;
    g.state.store(kPending);
    int handle = EncodeHandle<GraphSlot>(index, g.generation);
    if (gAsync) {
        Enqueue(false, index);
        return handle;
    }
    lock.unlock();
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    bool opaque = false;
    char reason[256];
    bool ok = DecodePicture(g.path, &pixels, &w, &h, &opaque, reason, sizeof reason);
    lock.lock();
    if (!ok) {
        ReportFailure(g.path, reason);
        g.state.store(kFree);
        return -1;
    }
    FinishGraph(index, true, pixels, w, h, opaque);
    return handle;
}

int DeleteGraph(int graphHandle, int /*logOutFlag*/) {
    std::lock_guard<std::mutex> lock(gLock);
    GraphSlot* g = DecodeHandle(gGraphs, graphHandle);
    if (!g || g->state.load() == kCancelled) return -1;
    if (g->state.load() == kPending) g->state.store(kCancelled);
    else ReleaseGraph(*g);
    return 0;
}

int LoadSoundMem(const char* path, int bufferNum, int /*unionHandle*/) {
    // Without any audio every sound fails alike, and start-up said so once.
    if (!gInitialised || !gAudioOpen || !path) return -1;
    std::unique_lock<std::mutex> lock(gLock);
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
    int handle = EncodeHandle<SoundSlot>(index, s.generation);
    if (gAsync) {
        Enqueue(true, index);
        return handle;
    }
    lock.unlock();
    Mix_Chunk* chunk = nullptr;
    int cacheEntry = -1;
    char reason[256];
    bool ok = DecodeSound(s.path, &chunk, &cacheEntry, reason, sizeof reason);
    lock.lock();
    if (!ok) {
        ReportFailure(s.path, reason);
        s.state.store(kFree);
        return -1;
    }
    FinishSound(index, true, chunk, cacheEntry);
    return handle;
}

int PlaySoundMem(int soundHandle, int playType, int /*topPositionFlag*/) {
    SoundSlot* s = DecodeHandle(gSounds, soundHandle);
    if (!s || s->state.load(std::memory_order_acquire) != kReady || !s->chunk) return -1;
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
    SoundSlot* s = DecodeHandle(gSounds, soundHandle);
    if (!s) return -1;
    s->volume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
    for (int ch = 0; ch < kChannels; ++ch)
        if (gChannelOwner[ch] == soundHandle) Mix_Volume(ch, s->volume * MIX_MAX_VOLUME / 255);
    return 0;
}

int DeleteSoundMem(int soundHandle, int /*logOutFlag*/) {
    std::lock_guard<std::mutex> lock(gLock);
    SoundSlot* s = DecodeHandle(gSounds, soundHandle);
    if (!s || s->state.load() == kCancelled) return -1;
    if (s->state.load() == kPending) s->state.store(kCancelled);
    else ReleaseSound(*s, soundHandle);
    return 0;
}

int PlatformLiveGraphCount() {
    int n = 0;
    for (auto& g : gGraphs) {
        int st = g.state.load();
        n += st == kReady || st == kPending;
    }
    return n;
}

int PlatformLiveSoundCount() {
    int n = 0;
    for (auto& s : gSounds) {
        int st = s.state.load();
        n += st == kReady || st == kPending;
    }
    return n;
}

bool PlatformGraphSize(int graphHandle, int* width, int* height) {
    Picture pic;
    if (!LookupPicture(graphHandle, &pic)) return false;
    *width = pic.width;
    *height = pic.height;
    return true;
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
    SoundSlot* s = DecodeHandle(gSounds, soundHandle);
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
    SoundSlot* s = DecodeHandle(gSounds, soundHandle);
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
