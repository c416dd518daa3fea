// SPDX-License-Identifier: MIT
// platform_assets_test.cpp -- pictures and sounds: loading at once and in the background, damaged files, handles, the three sound buffers.
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/report.h"
#include "test_support.h"

namespace {

using test::PixelAt;

// Waits (at most 10 s, so a broken loader fails instead of hanging) until no
// background load is left.
bool WaitForBackgroundLoads() {
    for (int i = 0; i < 1000; ++i) {
        if (GetASyncLoadNum() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Number of lines of `text` that contain `part`.
int LinesWith(const std::string& text, const std::string& part) {
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(part) != std::string::npos) ++n;
        start = end + 1;
    }
    return n;
}

// A fixed stream of bytes that look like nothing in particular.
std::string NoiseBytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
    return BigEndian32(uint32_t(data.size())) + type + data + BigEndian32(Crc32(type + data));
}

// A well-formed PNG whose header claims width x height (8-bit RGBA): only
// its size is wrong, every checksum is right.
std::string PngClaiming(uint32_t width, uint32_t height) {
    std::string ihdr = BigEndian32(width) + BigEndian32(height) + std::string{8, 6, 0, 0, 0};
    // A tiny deflate stream (stored block of two zero bytes).
    std::string idat = std::string{0x78, 0x01, 0x01, 0x02, 0x00, char(0xFD), char(0xFF), 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) + PngChunk("IEND", "");
}

// A JPEG with only a frame header claiming width x height and an end marker.
std::string JpegClaiming(int width, int height) {
    std::string sof = {char(0xFF), char(0xC0), 0x00, 0x0B, 0x08, char(height >> 8), char(height & 0xFF),
                       char(width >> 8), char(width & 0xFF), 0x01, 0x01, 0x11, 0x00};
    return std::string{char(0xFF), char(0xD8)} + sof + std::string{char(0xFF), char(0xD9)};
}

uint32_t Noise(int x, int y) {
    uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    v ^= v >> 13;
    return 0xFF000000u | (v * 2246822519u >> 8);
}

void WriteJpeg(const std::string& path, int w, int h, uint32_t argb) {
    test::WriteFile(path, "");
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, argb);
    IMG_SaveJPG(s, path.c_str(), 95);
    SDL_FreeSurface(s);
}

bool SameColourWithin(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

class PlatformAssets : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(session_.ok());
        SetUseASyncLoadFlag(0);
        dir_ = test::MakeTempDir();
        // Good files.
        test::WriteSolidPng(dir_ + "/red.png", 7, 5, 0xFFFF0000u);
        test::WriteSolidPng(dir_ + "/green.png", 7, 5, 0xFF00FF00u);
        WriteJpeg(dir_ + "/blue.jpg", 16, 8, 0xFF0000FFu);
        // Damaged files, each refused.
        test::WritePng(dir_ + "/noise.png", 64, 64, Noise);
        std::string png = test::ReadFile(dir_ + "/noise.png");
        std::string jpg = test::ReadFile(dir_ + "/blue.jpg");
        damaged_ = {
            {"random.png", NoiseBytes(4096, 7)},
            {"signature-then-random.png", std::string("\x89PNG\r\n\x1a\n", 8) + NoiseBytes(4096, 9)},
            {"huge.png", PngClaiming(100000, 100000)},
            {"cut.png", png.substr(0, png.size() / 2)},
            {"empty.png", ""},
            {"text.png", "this is not a picture\n"},
            {"cut.jpg", jpg.substr(0, jpg.size() / 2)},
            {"huge.jpg", JpegClaiming(65000, 65000)},
        };
        for (auto& d : damaged_) test::WriteFile(dir_ + "/" + d.first, d.second);
    }
    void TearDown() override {
        SetUseASyncLoadFlag(0);
        WaitForBackgroundLoads();
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Draws a handle over black and says whether anything changed.
    static bool DrawsSomething(int handle) {
        ClearDrawScreen();
        DrawGraph(3, 4, handle, TRUE);
        DrawGraph(3, 4, handle, FALSE);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (PixelAt(x, y) != 0xFF000000u) return true;
        return false;
    }

    test::HeadlessSession session_;
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> damaged_;
};

TEST_F(PlatformAssets, LoadsPngAndJpegAtOnceWithTheirSize) {
    int red = LoadGraph(Path("red.png").c_str());
    int blue = LoadGraph(Path("blue.jpg").c_str());
    ASSERT_GT(red, 0);
    ASSERT_GT(blue, 0);
    EXPECT_NE(red, blue);
    int w = 0, h = 0;
    ASSERT_TRUE(PlatformGraphSize(red, &w, &h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    ASSERT_TRUE(PlatformGraphSize(blue, &w, &h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    ClearDrawScreen();
    DrawGraph(10, 10, red, FALSE);
    DrawGraph(30, 10, blue, FALSE);
    EXPECT_EQ(PixelAt(10, 10), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(16, 14), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(17, 14), 0xFF000000u);
    EXPECT_EQ(PixelAt(16, 15), 0xFF000000u);
    // A JPEG keeps its colour only roughly.
    EXPECT_TRUE(SameColourWithin(PixelAt(35, 12), 0xFF0000FFu, 8)) << std::hex << PixelAt(35, 12);
    EXPECT_EQ(PixelAt(46, 12), 0xFF000000u);
}

// The game's own paths use '\' between folders.
TEST_F(PlatformAssets, BackslashesSeparateFolders) {
    test::WriteSolidPng(dir_ + "/sub/folder/pic.png", 2, 2, 0xFF123456u);
    std::string gamePath = dir_ + "\\sub\\folder\\pic.png";
    int handle = LoadGraph(gamePath.c_str());
    ASSERT_GT(handle, 0);
    ClearDrawScreen();
    DrawGraph(0, 0, handle, FALSE);
    EXPECT_EQ(PixelAt(1, 1), 0xFF123456u);
}

TEST_F(PlatformAssets, FailedLoadsAtOnceGiveMinusOneAndAreReportedOnce) {
    const int start = PlatformLiveGraphCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadGraph(Path("missing.png").c_str()), -1);
    for (auto& d : damaged_) EXPECT_EQ(LoadGraph(Path(d.first).c_str()), -1) << d.first;
    // The same missing file again: refused again, but not reported again.
    EXPECT_EQ(LoadGraph(Path("missing.png").c_str()), -1);
    int good = LoadGraph(Path("red.png").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(good, 0);
    EXPECT_EQ(LinesWith(err, Path("missing.png")), 1) << err;
    for (auto& d : damaged_) EXPECT_EQ(LinesWith(err, Path(d.first) + ":"), 1) << d.first << "\n" << err;
    EXPECT_EQ(LinesWith(err, Path("red.png")), 0) << err;
    EXPECT_EQ(PlatformLiveGraphCount(), start + 1);
    DeleteGraph(good);
    EXPECT_EQ(PlatformLiveGraphCount(), start);
}

// A line the game says on another thread (the records' writer, say) while
// a picture is being decoded waits for the decoding to end: it is not taken
// for the decoder's complaint, which would refuse a good picture as damaged
// and lose the line.
TEST_F(PlatformAssets, TheGamesOwnLineIsNotTakenForADecodersComplaint) {
    testing::internal::CaptureStderr();
    plat::BeginLibraryCapture();
    std::thread other([] { PlatformSay("pluviota: a line of the game's own\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string complaint = plat::EndLibraryCapture();
    other.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaint, "");
    EXPECT_EQ(LinesWith(err, "a line of the game's own"), 1) << err;
}

// The header of a picture that would need 40 GB is enough to refuse it: the
// report names the size, not a decoder running out of memory.
TEST_F(PlatformAssets, HugePictureIsRefusedFromItsHeader) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadGraph(Path("huge.png").c_str()), -1);
    SetUseASyncLoadFlag(1);
    // A different path, so that this failure is reported too.
    test::WriteFile(Path("huge2.png"), PngClaiming(100000, 100000));
    int later = LoadGraph(Path("huge2.png").c_str());
    EXPECT_GT(later, 0);
    ASSERT_TRUE(WaitForBackgroundLoads());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LinesWith(err, "100000"), 2) << err;  // the refused size on each line
    EXPECT_FALSE(DrawsSomething(later));
}

TEST_F(PlatformAssets, BackgroundLoadsReturnAtOnceAndFailuresDrawNothing) {
    const int start = PlatformLiveGraphCount();
    SetUseASyncLoadFlag(1);
    testing::internal::CaptureStderr();
    int red = LoadGraph(Path("red.png").c_str());
    int blue = LoadGraph(Path("blue.jpg").c_str());
    int missing = LoadGraph(Path("missing.png").c_str());
    std::vector<int> damaged;
    for (auto& d : damaged_) damaged.push_back(LoadGraph(Path(d.first).c_str()));
    // Every request gets a handle at once, whether its file is good or not.
    EXPECT_GT(red, 0);
    EXPECT_GT(blue, 0);
    EXPECT_GT(missing, 0);
    for (int h : damaged) EXPECT_GT(h, 0);
    EXPECT_LE(GetASyncLoadNum(), 3 + static_cast<int>(damaged.size()));
    ASSERT_TRUE(WaitForBackgroundLoads());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetASyncLoadNum(), 0);

    EXPECT_TRUE(DrawsSomething(red));
    EXPECT_EQ(PixelAt(3, 4), 0xFFFF0000u);
    EXPECT_TRUE(DrawsSomething(blue));
    EXPECT_FALSE(DrawsSomething(missing));
    for (size_t i = 0; i < damaged.size(); ++i) EXPECT_FALSE(DrawsSomething(damaged[i])) << damaged_[i].first;
    int w, h;
    EXPECT_FALSE(PlatformGraphSize(missing, &w, &h));

    // Each failure once on stderr, with its path; the good ones not at all.
    EXPECT_EQ(LinesWith(err, Path("missing.png")), 1) << err;
    for (auto& d : damaged_) EXPECT_EQ(LinesWith(err, Path(d.first) + ":"), 1) << d.first << "\n" << err;
    EXPECT_EQ(LinesWith(err, Path("red.png")), 0) << err;
    EXPECT_EQ(LinesWith(err, Path("blue.jpg")), 0) << err;

    // Releasing everything, failed handles too, gives the count back.
    EXPECT_EQ(PlatformLiveGraphCount(), start + 2);
    DeleteGraph(red);
    DeleteGraph(blue);
    DeleteGraph(missing);
    for (int handle : damaged) DeleteGraph(handle);
    EXPECT_EQ(PlatformLiveGraphCount(), start);
}

TEST_F(PlatformAssets, DeletingPendingLoadLeavesNothingBehind) {
    const int start = PlatformLiveGraphCount();
    test::WritePng(Path("big.png"), 1024, 1024, Noise);
    SetUseASyncLoadFlag(1);
    // Decoding these keeps the worker busy, so the last request is still
    // waiting its turn when it is released.
    std::vector<int> busy;
    for (int i = 0; i < 4; ++i) busy.push_back(LoadGraph(Path("big.png").c_str()));
    int pending = LoadGraph(Path("red.png").c_str());
    ASSERT_GT(pending, 0);
    EXPECT_EQ(DeleteGraph(pending), 0);
    EXPECT_EQ(DeleteGraph(pending), -1);  // already released
    ASSERT_TRUE(WaitForBackgroundLoads());
    SetUseASyncLoadFlag(0);
    EXPECT_FALSE(DrawsSomething(pending));
    for (int h : busy) EXPECT_TRUE(DrawsSomething(h));
    EXPECT_EQ(PlatformLiveGraphCount(), start + 4);
    for (int h : busy) EXPECT_EQ(DeleteGraph(h), 0);
    EXPECT_EQ(PlatformLiveGraphCount(), start);
}

// A slot freed by DeleteGraph is taken by the next picture; the old handle
// must neither draw nor release the new picture.
TEST_F(PlatformAssets, ReleasedHandleNeverReachesItsSlotsNextPicture) {
    const int start = PlatformLiveGraphCount();
    int old = LoadGraph(Path("red.png").c_str());
    ASSERT_GT(old, 0);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(DeleteGraph(old), 0);
        int next = LoadGraph(Path(round % 2 ? "red.png" : "green.png").c_str());
        ASSERT_GT(next, 0);
        EXPECT_NE(next, old);
        EXPECT_FALSE(DrawsSomething(old));
        EXPECT_EQ(DeleteGraph(old), -1);
        EXPECT_TRUE(DrawsSomething(next));  // not released by the stale handle
        EXPECT_EQ(PixelAt(3, 4), round % 2 ? 0xFFFF0000u : 0xFF00FF00u);
        old = next;
    }
    EXPECT_EQ(PlatformLiveGraphCount(), start + 1);
    DeleteGraph(old);
    EXPECT_EQ(PlatformLiveGraphCount(), start);
}

TEST_F(PlatformAssets, InvalidGraphHandlesAreRefused) {
    for (int handle : {-1, 0, 1, 0xFFF, 0x7FFFFFFF, -4097}) {
        EXPECT_EQ(DeleteGraph(handle), -1) << handle;
        EXPECT_FALSE(DrawsSomething(handle)) << handle;
        int w, h;
        EXPECT_FALSE(PlatformGraphSize(handle, &w, &h)) << handle;
    }
}

// ---------------------------------------------------------------------------
// Sounds
// ---------------------------------------------------------------------------

// A 16-bit mono WAV of a 440 Hz tone.
std::string ToneWav(double seconds, int rate) {
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string data;
    for (uint32_t i = 0; i < frames; ++i)
        data += le16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate))));
    return "RIFF" + le32(36 + uint32_t(data.size())) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
           le32(rate * 2) + le16(2) + le16(16) + "data" + le32(uint32_t(data.size())) + data;
}

class PlatformSounds : public PlatformAssets {
   protected:
    static void SetUpTestSuite() {
        soundDir_ = test::MakeTempDir();
        test::WriteFile(soundDir_ + "/tone.wav", ToneWav(0.5, 44100));
        // The same WAV under an MP3 name.
        test::WriteFile(soundDir_ + "/wav-named.mp3", ToneWav(0.5, 44100));
        // The tone as MP3, encoded ahead of time (fixtures/make_tone_mp3.py).
        std::string mp3 = test::ReadFile(PLUVIOTA_SOURCE_DIR "/tests/unit/fixtures/tone.mp3");
        haveMp3_ = !mp3.empty();
        test::WriteFile(soundDir_ + "/tone.mp3", mp3);
        test::WriteFile(soundDir_ + "/other.mp3", mp3);
    }
    void SetUp() override {
        PlatformAssets::SetUp();
        ASSERT_TRUE(haveMp3_) << "tests/unit/fixtures/tone.mp3 is missing";
        tone_ = soundDir_ + "/tone.mp3";
        other_ = soundDir_ + "/other.mp3";
        TakeStarts();  // start from an empty record
    }
    void TearDown() override { PlatformAssets::TearDown(); }

    static std::vector<std::string> TakeStarts() {
        const char* starts[64];
        int n = PlatformTakeSoundStarts(starts, 64);
        return std::vector<std::string>(starts, starts + n);
    }

    static std::string soundDir_;
    static bool haveMp3_;
    std::string tone_, other_;
};

std::string PlatformSounds::soundDir_;
bool PlatformSounds::haveMp3_ = false;

TEST_F(PlatformSounds, LoadsMp3AtOnceAndInTheBackground) {
    const int start = PlatformLiveSoundCount();
    int now = LoadSoundMem(tone_.c_str());
    ASSERT_GT(now, 0);
    long frames = 0;
    int rate = 0;
    ASSERT_TRUE(PlatformSoundLength(now, &frames, &rate));
    ASSERT_GT(rate, 0);
    // Half a second, give or take the encoder's padding.
    EXPECT_GE(frames, rate * 45 / 100);
    EXPECT_LE(frames, rate * 65 / 100);

    SetUseASyncLoadFlag(1);
    int later = LoadSoundMem(tone_.c_str());
    int wav = LoadSoundMem((soundDir_ + "/wav-named.mp3").c_str());
    int missing = LoadSoundMem((soundDir_ + "/missing.mp3").c_str());
    EXPECT_GT(later, 0);
    EXPECT_GT(wav, 0);
    EXPECT_GT(missing, 0);
    ASSERT_TRUE(WaitForBackgroundLoads());
    SetUseASyncLoadFlag(0);
    long laterFrames = 0;
    ASSERT_TRUE(PlatformSoundLength(later, &laterFrames, &rate));
    EXPECT_EQ(laterFrames, frames);
    EXPECT_EQ(PlaySoundMem(later, DX_PLAYTYPE_BACK, TRUE), 0);
    // The refused ones play nothing and record nothing.
    EXPECT_EQ(PlaySoundMem(wav, DX_PLAYTYPE_BACK, TRUE), -1);
    EXPECT_EQ(PlaySoundMem(missing, DX_PLAYTYPE_BACK, TRUE), -1);
    EXPECT_EQ(TakeStarts(), std::vector<std::string>{tone_});
    EXPECT_EQ(PlatformLiveSoundCount(), start + 2);
    for (int h : {now, later, wav, missing}) EXPECT_EQ(DeleteSoundMem(h), 0);
    EXPECT_EQ(PlatformLiveSoundCount(), start);
}

TEST_F(PlatformSounds, WavUnderMp3NameIsRefused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadSoundMem((soundDir_ + "/wav-named.mp3").c_str()), -1);
    EXPECT_EQ(LoadSoundMem((soundDir_ + "/missing.mp3").c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LinesWith(err, soundDir_ + "/wav-named.mp3"), 1) << err;
    EXPECT_EQ(LinesWith(err, soundDir_ + "/missing.mp3"), 1) << err;
}

// Three buffers taken in turn; a fourth quick play restarts the oldest
// instead of adding a fourth voice.
TEST_F(PlatformSounds, ThreeBuffersAndFourthPlayRestartsTheOldest) {
    int h = LoadSoundMem(tone_.c_str(), 3, -1);
    ASSERT_GT(h, 0);
    ASSERT_EQ(Mix_Playing(-1), 0);
    EXPECT_EQ(PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE), 0);
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 0));
    EXPECT_FALSE(PlatformSoundBufferPlaying(h, 1));
    EXPECT_FALSE(PlatformSoundBufferPlaying(h, 2));
    PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE);
    PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE);
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 0));
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 1));
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 2));
    EXPECT_EQ(Mix_Playing(-1), 3);
    PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE);
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 0));
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 1));
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 2));
    EXPECT_EQ(Mix_Playing(-1), 3);  // still three voices
    EXPECT_EQ(TakeStarts(), std::vector<std::string>(4, tone_));
    EXPECT_TRUE(TakeStarts().empty());  // the record was emptied
    // A sound played in the background ends by itself.
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = Mix_Playing(-1) == 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(PlatformSoundBufferPlaying(h, 0));
}

TEST_F(PlatformSounds, StartsAreRecordedInOrderWithSlashPaths) {
    // Loaded under the game's own spelling, with '\' between folders.
    test::WriteFile(soundDir_ + "/sub/effect.mp3", test::ReadFile(other_));
    std::string backslashed = soundDir_ + "\\sub\\effect.mp3";
    int a = LoadSoundMem(tone_.c_str());
    int b = LoadSoundMem(backslashed.c_str());
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    PlaySoundMem(a, DX_PLAYTYPE_BACK, TRUE);
    PlaySoundMem(b, DX_PLAYTYPE_LOOP, TRUE);
    PlaySoundMem(a, DX_PLAYTYPE_BACK, TRUE);
    const std::string effect = soundDir_ + "/sub/effect.mp3";
    EXPECT_EQ(TakeStarts(), (std::vector<std::string>{tone_, effect, tone_}));
    // At most `max` are copied out, and the record is emptied either way.
    PlaySoundMem(b, DX_PLAYTYPE_BACK, TRUE);
    PlaySoundMem(a, DX_PLAYTYPE_BACK, TRUE);
    const char* one[1] = {nullptr};
    EXPECT_EQ(PlatformTakeSoundStarts(one, 1), 1);
    EXPECT_EQ(std::string(one[0]), effect);
    EXPECT_TRUE(TakeStarts().empty());
}

TEST_F(PlatformSounds, InvalidHandlesPlayNothingAndRecordNothing) {
    int released = LoadSoundMem(tone_.c_str());
    ASSERT_GT(released, 0);
    ASSERT_EQ(DeleteSoundMem(released), 0);
    for (int handle : {released, -1, 0, 1, 0xFFF, 0x7FFFFFFF}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(PlaySoundMem(handle, DX_PLAYTYPE_BACK, TRUE), -1);
        EXPECT_EQ(ChangeVolumeSoundMem(128, handle), -1);
        EXPECT_EQ(DeleteSoundMem(handle), -1);
        EXPECT_FALSE(PlatformSoundBufferPlaying(handle, 0));
    }
    EXPECT_EQ(Mix_Playing(-1), 0);
    EXPECT_TRUE(TakeStarts().empty());
    // A good sound still plays after all that, at any volume.
    int h = LoadSoundMem(tone_.c_str());
    EXPECT_EQ(ChangeVolumeSoundMem(-20, h), 0);
    EXPECT_EQ(ChangeVolumeSoundMem(999, h), 0);
    EXPECT_EQ(PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE), 0);
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 0));
}

TEST_F(PlatformSounds, DeleteSoundMemStopsEveryBuffer) {
    const int start = PlatformLiveSoundCount();
    int h = LoadSoundMem(tone_.c_str());
    ASSERT_GT(h, 0);
    PlaySoundMem(h, DX_PLAYTYPE_LOOP, TRUE);
    PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE);
    ASSERT_EQ(Mix_Playing(-1), 2);
    EXPECT_EQ(DeleteSoundMem(h), 0);
    EXPECT_EQ(Mix_Playing(-1), 0);
    EXPECT_EQ(PlatformLiveSoundCount(), start);
    EXPECT_EQ(PlaySoundMem(h, DX_PLAYTYPE_BACK, TRUE), -1);
}

// A looping sound goes on past its own length.
TEST_F(PlatformSounds, LoopingSoundKeepsPlaying) {
    int h = LoadSoundMem(tone_.c_str());
    ASSERT_GT(h, 0);
    PlaySoundMem(h, DX_PLAYTYPE_LOOP, TRUE);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(PlatformSoundBufferPlaying(h, 0));
    DeleteSoundMem(h);
}

// Picture and sound handles are kept apart: the one kind never plays,
// draws or releases the other. Pictures are loaded and released over and
// over, so that a counter kept in the handle comes round to every value it
// can take, and none may coincide with the live sound's handle.
TEST_F(PlatformSounds, PictureAndSoundHandlesDoNotMix) {
    int sound = LoadSoundMem(tone_.c_str());
    ASSERT_GT(sound, 0);
    test::WriteSolidPng(Path("dot.png"), 1, 1, 0xFFFFFFFFu);
    const std::string dot = Path("dot.png");
    int clashes = 0;
    for (int i = 0; i < 0x4001; ++i) {
        int picture = LoadGraph(dot.c_str());
        ASSERT_GT(picture, 0);
        if (picture == sound) ++clashes;
        DeleteGraph(picture);
    }
    EXPECT_EQ(clashes, 0);
    EXPECT_EQ(DeleteGraph(sound), -1);
    EXPECT_FALSE(DrawsSomething(sound));
    int picture = LoadGraph(Path("red.png").c_str());
    ASSERT_GT(picture, 0);
    EXPECT_EQ(PlaySoundMem(picture, DX_PLAYTYPE_BACK, TRUE), -1);
    EXPECT_EQ(DeleteSoundMem(picture), -1);
    // Both still work.
    EXPECT_TRUE(DrawsSomething(picture));
    EXPECT_EQ(PlaySoundMem(sound, DX_PLAYTYPE_BACK, TRUE), 0);
    EXPECT_EQ(TakeStarts(), std::vector<std::string>{tone_});
}

}  // namespace
