// SPDX-License-Identifier: MIT
// sound_steps_mpg123.cpp -- the stepwise MP3 decoder of the browser build
// (sound_steps.h): the mixer's own way of turning an MP3 into a sound --
// mpg123 reading the file in blocks, an SDL audio stream converting them to
// the mixer's format, the output taken a fragment at a time until the
// stream runs dry -- done the same way with the same libraries, a few
// fragments a step, so that the samples come out byte for byte the same.
//
// Files the mixer would treat differently -- tags around the audio, which it
// cuts away before decoding, or a rate its stream would resample -- are
// left to Mix_LoadWAV_RW whole: the game's own files have neither.
#include <SDL.h>
#include <mpg123.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/audio/sound_steps.h"

namespace plat {

namespace {

// The mixer reads mpg123's output in blocks of its buffer's size in
// samples (the game opens it with 2048), two 16-bit channels each, and takes
// the stream's output in fragments of the same size.
constexpr int kMixerSamples = 2048;
constexpr int kReadBytes = kMixerSamples * 2 * 2;
// Fragments a step: about 0.37 s of audio at 44100 Hz.
constexpr int kFragmentsPerStep = 8;
// The mixer stops taking a fragment after this many empty reads in a row.
constexpr int kMaxZeroCycles = 10;

int SdlFormat(int encoding) {
    switch (encoding) {
    case MPG123_ENC_SIGNED_8: return AUDIO_S8;
    case MPG123_ENC_UNSIGNED_8: return AUDIO_U8;
    case MPG123_ENC_SIGNED_16: return AUDIO_S16SYS;
    case MPG123_ENC_UNSIGNED_16: return AUDIO_U16SYS;
    case MPG123_ENC_SIGNED_32: return AUDIO_S32SYS;
    case MPG123_ENC_FLOAT_32: return AUDIO_F32SYS;
    default: return -1;
    }
}

}  // namespace

struct SoundSteps {
    // The file as mpg123 reads it.
    const uint8_t* bytes = nullptr;
    long long length = 0;
    long long pos = 0;
    mpg123_handle* handle = nullptr;
    SDL_AudioStream* stream = nullptr;
    unsigned char buffer[kReadBytes];
    // The mixer's format.
    int frequency = 0;
    Uint16 format = 0;
    int channels = 0;
    int fragmentBytes = 0;
    bool moreToRead = true;  // the mixer's play count of 1, down to 0 at the end
    bool finished = false;
    // The sound so far, in SDL's memory as Mix_FreeChunk frees it.
    Uint8* out = nullptr;
    size_t outBytes = 0;
    size_t outCapacity = 0;
    // The error the mixer would have set when the decoder stopped on one.
    std::string error;
};

namespace {

// mpg123's reader over the file in memory, as the mixer's is over its
// source: reads stop at the end, seeks are held to the file.
mpg123_ssize_t ReadBytes(void* handle, void* to, size_t count) {
    auto* s = static_cast<SoundSteps*>(handle);
    size_t left = static_cast<size_t>(s->length - s->pos);
    if (count > left) count = left;
    std::memcpy(to, s->bytes + s->pos, count);
    s->pos += static_cast<long long>(count);
    return static_cast<mpg123_ssize_t>(count);
}

off_t SeekBytes(void* handle, off_t offset, int whence) {
    auto* s = static_cast<SoundSteps*>(handle);
    long long to = offset;
    if (whence == SEEK_CUR) to += s->pos;
    else if (whence == SEEK_END) to += s->length;
    if (to < 0) return -1;
    if (to > s->length) to = s->length;
    s->pos = to;
    return static_cast<off_t>(to);
}

void NoCleanup(void*) {}

const char* DecoderError(mpg123_handle* handle, int result) {
    return handle && result == MPG123_ERR ? mpg123_strerror(handle) : mpg123_plain_strerror(result);
}

void Free(SoundSteps* s) {
    if (!s) return;
    if (s->handle) {
        mpg123_close(s->handle);
        mpg123_delete(s->handle);
    }
    if (s->stream) SDL_FreeAudioStream(s->stream);
    SDL_free(s->out);
    delete s;
}

// Room for one more fragment at the end of the output.
void Reserve(SoundSteps* s) {
    size_t need = s->outBytes + static_cast<size_t>(s->fragmentBytes);
    if (need <= s->outCapacity) return;
    size_t capacity = s->outCapacity < need ? need : s->outCapacity;
    if (capacity < 2 * s->outCapacity) capacity = 2 * s->outCapacity;
    auto* grown = static_cast<Uint8*>(SDL_realloc(s->out, capacity ? capacity : 1));
    if (!grown) throw std::bad_alloc();
    s->out = grown;
    s->outCapacity = capacity;
}

void SetError(SoundSteps* s, const std::string& text) {
    s->error = text;
    SDL_SetError("%s", text.c_str());
}

// Some of the stream's output, or else one more block read into it: the
// bytes given (0 after a read), or -1 on an error.
int GetSome(SoundSteps* s, Uint8* to, int bytes, bool* done) {
    if (s->stream) {
        int filled = SDL_AudioStreamGet(s->stream, to, bytes);
        if (filled != 0) return filled;
    }
    if (!s->moreToRead) {
        *done = true;
        return 0;
    }
    size_t amount = 0;
    int result = mpg123_read(s->handle, s->buffer, sizeof s->buffer, &amount);
    switch (result) {
    case MPG123_OK:
        if (SDL_AudioStreamPut(s->stream, s->buffer, static_cast<int>(amount)) < 0) return -1;
        break;
    case MPG123_NEW_FORMAT: {
        long rate;
        int channels, encoding;
        result = mpg123_getformat(s->handle, &rate, &channels, &encoding);
        if (result != MPG123_OK) {
            SetError(s, std::string("mpg123_getformat: ") + DecoderError(s->handle, result));
            return -1;
        }
        if (s->stream) SDL_FreeAudioStream(s->stream);
        s->stream = SDL_NewAudioStream(static_cast<SDL_AudioFormat>(SdlFormat(encoding)), static_cast<Uint8>(channels),
                                       static_cast<int>(rate), s->format, static_cast<Uint8>(s->channels), s->frequency);
        if (!s->stream) return -1;
        break;
    }
    case MPG123_DONE:
        if (amount > 0) {
            if (SDL_AudioStreamPut(s->stream, s->buffer, static_cast<int>(amount)) < 0) return -1;
            break;
        }
        s->moreToRead = false;
        SDL_AudioStreamFlush(s->stream);
        break;
    default:
        SetError(s, std::string("mpg123_read: ") + DecoderError(s->handle, result));
        return -1;
    }
    return 0;
}

// Fills the next fragment as far as the stream goes; true when it came out
// short, which ends the sound.
bool TakeFragment(SoundSteps* s) {
    Reserve(s);
    Uint8* to = s->out + s->outBytes;
    int left = s->fragmentBytes;
    int zeroCycles = 0;
    bool done = false;
    while (left > 0 && !done) {
        int taken = GetSome(s, to, left, &done);
        if (taken < 0) break;
        if (taken == 0) {
            if (++zeroCycles > kMaxZeroCycles) done = true;
            continue;
        }
        zeroCycles = 0;
        to += taken;
        left -= taken;
    }
    s->outBytes += static_cast<size_t>(s->fragmentBytes - left);
    return left > 0;
}

// Whether the file has a tag the mixer would cut away around its audio.
bool HasTags(const uint8_t* bytes, size_t size) {
    if (std::memcmp(bytes, "ID3", 3) == 0 || std::memcmp(bytes, "APETAGEX", size < 8 ? size : 8) == 0) return true;
    if (size >= 128 && std::memcmp(bytes + size - 128, "TAG", 3) == 0) return true;
    // The end's other tags (APE, Lyrics3, MusicMatch, an ID3v2 footer) sit
    // within its last few kilobytes; their marks never come by chance.
    static const char* const kMarks[] = {"APETAGEX", "LYRICS", "Brava Software", "3DI"};
    size_t from = size > 8192 ? size - 8192 : 0;
    for (const char* mark : kMarks) {
        size_t n = std::strlen(mark);
        for (size_t i = from; i + n <= size; ++i)
            if (bytes[i] == static_cast<uint8_t>(mark[0]) && std::memcmp(bytes + i, mark, n) == 0) return true;
    }
    return false;
}

}  // namespace

SoundSteps* BeginSoundSteps(const uint8_t* bytes, size_t size) {
    int frequency, channels;
    Uint16 format;
    // Only what the mixer takes for an MP3 by its first bytes.
    if (size < 12 || !Mix_QuerySpec(&frequency, &format, &channels) ||
        !(bytes[0] == 0xFF && (bytes[1] & 0xE6) == 0xE2) || HasTags(bytes, size))
        return nullptr;
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised) return nullptr;
    auto* s = new SoundSteps;
    s->bytes = bytes;
    s->length = static_cast<long long>(size);
    s->frequency = frequency;
    s->format = format;
    s->channels = channels;
    s->fragmentBytes = kMixerSamples * channels * (SDL_AUDIO_BITSIZE(format) / 8);
    int result = MPG123_OK;
    s->handle = mpg123_new(nullptr, &result);
    bool ok = result == MPG123_OK && s->handle &&
              mpg123_replace_reader_handle(s->handle, ReadBytes, SeekBytes, NoCleanup) == MPG123_OK &&
              mpg123_format_none(s->handle) == MPG123_OK;
    if (ok) {
        const long* rates;
        size_t count;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(s->handle, rates[i], MPG123_MONO | MPG123_STEREO,
                          MPG123_ENC_SIGNED_8 | MPG123_ENC_UNSIGNED_8 | MPG123_ENC_SIGNED_16 | MPG123_ENC_UNSIGNED_16 |
                              MPG123_ENC_SIGNED_32 | MPG123_ENC_FLOAT_32);
        ok = mpg123_open_handle(s->handle, s) == MPG123_OK;
    }
    long rate = 0;
    int fileChannels = 0, encoding = 0;
    ok = ok && mpg123_getformat(s->handle, &rate, &fileChannels, &encoding) == MPG123_OK &&
         SdlFormat(encoding) != -1 && rate == frequency;
    if (ok) {
        s->stream = SDL_NewAudioStream(static_cast<SDL_AudioFormat>(SdlFormat(encoding)),
                                       static_cast<Uint8>(fileChannels), static_cast<int>(rate), format,
                                       static_cast<Uint8>(channels), frequency);
        // The mixer starts its play at the beginning.
        ok = s->stream && mpg123_seek(s->handle, 0, SEEK_SET) >= 0;
    }
    if (!ok) {
        // Whatever went wrong, the mixer's own load says it the mixer's way.
        Free(s);
        return nullptr;
    }
    return s;
}

bool StepSound(SoundSteps* s) {
    for (int i = 0; i < kFragmentsPerStep && !s->finished; ++i) s->finished = TakeFragment(s);
    return s->finished;
}

Mix_Chunk* FinishSoundSteps(SoundSteps* s) {
    try {
        while (!s->finished) StepSound(s);
    } catch (...) {
        Free(s);
        throw;
    }
    auto* chunk = static_cast<Mix_Chunk*>(SDL_malloc(sizeof(Mix_Chunk)));
    if (!chunk) {
        Free(s);
        throw std::bad_alloc();
    }
    if (!s->error.empty()) SDL_SetError("%s", s->error.c_str());
    chunk->allocated = 1;
    chunk->abuf = s->out ? s->out : static_cast<Uint8*>(SDL_malloc(1));
    chunk->alen = static_cast<Uint32>(s->outBytes);
    chunk->volume = MIX_MAX_VOLUME;
    s->out = nullptr;
    Free(s);
    if (!chunk->abuf) {
        SDL_free(chunk);
        throw std::bad_alloc();
    }
    return chunk;
}

void AbandonSoundSteps(SoundSteps* s) { Free(s); }

}  // namespace plat
