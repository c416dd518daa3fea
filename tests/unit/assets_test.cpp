// SPDX-License-Identifier: MIT
// assets_test.cpp -- the game's own assets: every file exists, decodes
// through the game's own loaders, has its size or length, and the music
// loops without a jump at the seam, and music and effects together fit the
// mix without clipping.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kRoot = PLUVIOTA_SOURCE_DIR;

struct PictureCase {
    const char* path;
    int width, height;
    bool opaque;  // the background is drawn without its alpha: it must have none
};

const PictureCase kPictures[] = {
    {"素材\\タイトル\\タイトルイラスト.jpg", 800, 600, true},
    {"素材\\ゲーム\\背景\\背景画像.png", 800, 600, true},
    {"素材\\ゲーム\\キャラクタ\\バケツ.png", 100, 88, false},
    {"素材\\ゲーム\\キャラクタ\\雨粒.png", 50, 75, false},
    {"素材\\ゲーム\\キャラクタ\\水面.png", 800, 200, false},
};

std::string Absolute(const char* gamePath) {
    std::string path = kRoot + "/" + gamePath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Draws the picture with its own alpha over a background of `under` and
// counts the pixels that differ from a copy drawn over another background:
// those are the pixels that are not fully opaque.
int SeeThroughPixels(int handle, int w, int h) {
    ClearDrawScreen();
    DrawBox(0, 0, w, h, GetColor(255, 0, 255), TRUE);
    DrawGraph(0, 0, handle, TRUE);
    std::vector<uint32_t> first(PlatformBackBuffer(), PlatformBackBuffer() + kScreenWidth * kScreenHeight);
    DrawBox(0, 0, w, h, GetColor(0, 255, 0), TRUE);
    DrawGraph(0, 0, handle, TRUE);
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differ += first[y * kScreenWidth + x] != test::PixelAt(x, y);
    return differ;
}

TEST(Assets, PicturesDecodeAtTheirSizes) {
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SetUseASyncLoadFlag(0);
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.path);
        int handle = LoadGraph(Absolute(c.path).c_str(), 0);
        ASSERT_GT(handle, 0);
        int w = 0, h = 0;
        ASSERT_TRUE(PlatformGraphSize(handle, &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        int seeThrough = SeeThroughPixels(handle, w, h);
        if (c.opaque) EXPECT_EQ(seeThrough, 0);
        // Sprites and the water have transparency around or within them.
        else EXPECT_GT(seeThrough, w * h / 20);
        DeleteGraph(handle, 0);
    }
}

TEST(Assets, WaterIsStoredPremultipliedAndShowsAtTheEnd) {
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SetUseASyncLoadFlag(0);
    int water = LoadGraph(Absolute("素材\\ゲーム\\キャラクタ\\水面.png").c_str(), 0);
    ASSERT_GT(water, 0);
    // The stored colour (copied without its alpha), and the alpha read back
    // from the picture blended over black and over white: the two differ by
    // exactly 255 - alpha.
    std::vector<uint32_t> colour(800 * 200), overBlack(800 * 200), overWhite(800 * 200);
    auto grab = [](std::vector<uint32_t>& out) {
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 800; ++x) out[y * 800 + x] = test::PixelAt(x, 400 + y);
    };
    ClearDrawScreen();
    DrawGraph(0, 400, water, FALSE);
    grab(colour);
    ClearDrawScreen();
    DrawGraph(0, 400, water, TRUE);
    grab(overBlack);
    DrawBox(0, 400, 800, 600, GetColor(255, 255, 255), TRUE);
    DrawGraph(0, 400, water, TRUE);
    grab(overWhite);
    int brighterThanAlpha = 0;
    for (size_t i = 0; i < colour.size(); ++i) {
        int alpha = 255 - (int(overWhite[i] & 0xFF) - int(overBlack[i] & 0xFF));
        for (int shift = 0; shift <= 16; shift += 8)
            brighterThanAlpha += int((colour[i] >> shift) & 0xFF) > alpha + 1;
    }
    // Colour above alpha would glow under the premultiplied blend.
    EXPECT_EQ(brighterThanAlpha, 0);

    // At the end of a round (200) the water shows clearly over black.
    ClearDrawScreen();
    SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, 200);
    DrawGraph(0, 400, water, TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    int shown = 0;
    for (int y = 400; y < 600; ++y)
        for (int x = 0; x < 800; x += 4) shown += (test::PixelAt(x, y) & 0xFF) > 40;
    EXPECT_GT(shown, 200 * 200 / 2);
}

struct SoundCase {
    const char* path;
    double minSeconds, maxSeconds;
    bool loops;
};

const SoundCase kSounds[] = {
    {"素材\\タイトル\\Rainbow_Friends.mp3", 30, 90, true},
    {"素材\\ゲーム\\Happy_City_Life.mp3", 30, 90, true},
    {"素材\\ボタン\\決定、ボタン押下4.mp3", 0.05, 1.0, false},
    {"素材\\ボタン\\カーソル移動1.mp3", 0.05, 1.0, false},
};

TEST(Assets, SoundsDecodeAtTheirLengthsAndTheMusicLoopsSeamlessly) {
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SetUseASyncLoadFlag(0);
    for (const SoundCase& c : kSounds) {
        SCOPED_TRACE(c.path);
        int handle = LoadSoundMem(Absolute(c.path).c_str(), 3, -1);
        ASSERT_GT(handle, 0);
        long frames = 0;
        int rate = 0;
        ASSERT_TRUE(PlatformSoundLength(handle, &frames, &rate));
        double seconds = double(frames) / rate;
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        if (c.loops) {
            const int16_t* samples;
            long count;
            int channels;
            ASSERT_TRUE(PlatformSoundSamples(handle, &samples, &count, &channels));
            for (int ch = 0; ch < channels; ++ch) {
                // The step from the last sample back to the first must be no
                // larger than the music's own steps (its 99.9th percentile).
                std::vector<int> steps;
                for (long i = ch + channels; i < count; i += channels)
                    steps.push_back(std::abs(samples[i] - samples[i - channels]));
                std::sort(steps.begin(), steps.end());
                int usual = steps[steps.size() * 999 / 1000];
                int seam = std::abs(samples[ch] - samples[count - channels + ch]);
                EXPECT_LE(seam, usual) << "channel " << ch;
            }
        }
        DeleteSoundMem(handle, 0);
    }
}

// One channel of a decoded sound, at the mix's gain, as the mixer scales
// each sample before it adds it (truncated toward zero).
std::vector<int> AtMixGain(int handle, int channel, int gain) {
    const int16_t* samples;
    long count;
    int channels;
    std::vector<int> out;
    if (!PlatformSoundSamples(handle, &samples, &count, &channels)) return out;
    for (long i = channel; i < count; i += channels) out.push_back(samples[i] * gain / MIX_MAX_VOLUME);
    return out;
}

int PeakOf(const std::vector<int>& v) {
    int peak = 0;
    for (int s : v) peak = std::max(peak, std::abs(s));
    return peak;
}

// The largest sum of three plays of one sound started `a` and `b` samples
// after the first.
int PeakOfThree(const std::vector<int>& v, long a, long b) {
    int peak = 0;
    for (long t = 0; t < long(v.size()) + b; ++t) {
        int sum = 0;
        for (long start : {0L, a, b})
            if (t >= start && t - start < long(v.size())) sum += v[t - start];
        peak = std::max(peak, std::abs(sum));
    }
    return peak;
}

// The loudest overlap a session can reach, at the gain the mix applies,
// stays within 16 bits: one music at its peak, and either the decide sound
// (a decision ignores keys for longer than it lasts, so no effect joins it)
// or three cursor sounds. Plays come at least two frames apart and start on
// the mixer's 2048-sample buffers, so two may start together but never all
// three.
TEST(Assets, MusicAndTheLoudestOverlapOfEffectsFitTheMix) {
    test::HeadlessSession session;
    ASSERT_TRUE(session.ok());
    SetUseASyncLoadFlag(0);
    const int gain = Mix_MasterVolume(-1);
    const long kBuffer = 2048;
    int music[2] = {0, 0};
    for (const char* path : {"素材\\タイトル\\Rainbow_Friends.mp3", "素材\\ゲーム\\Happy_City_Life.mp3"}) {
        int handle = LoadSoundMem(Absolute(path).c_str(), 3, -1);
        ASSERT_GT(handle, 0) << path;
        for (int ch = 0; ch < 2; ++ch) music[ch] = std::max(music[ch], PeakOf(AtMixGain(handle, ch, gain)));
        DeleteSoundMem(handle, 0);
    }
    int decideHandle = LoadSoundMem(Absolute("素材\\ボタン\\決定、ボタン押下4.mp3").c_str(), 3, -1);
    int cursorHandle = LoadSoundMem(Absolute("素材\\ボタン\\カーソル移動1.mp3").c_str(), 3, -1);
    ASSERT_GT(decideHandle, 0);
    ASSERT_GT(cursorHandle, 0);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        std::vector<int> cursor = AtMixGain(cursorHandle, ch, gain);
        int effects = PeakOf(AtMixGain(decideHandle, ch, gain));
        ASSERT_GT(effects, 0);
        ASSERT_FALSE(cursor.empty());
        for (long a = 0; a < long(cursor.size()); a += kBuffer)
            for (long b = std::max(a, kBuffer); b < long(cursor.size()); b += kBuffer)
                effects = std::max(effects, PeakOfThree(cursor, a, b));
        EXPECT_LE(music[ch] + effects, 32767) << "music " << music[ch] << ", effects " << effects << ", gain "
                                              << gain << "/" << MIX_MAX_VOLUME;
    }
    DeleteSoundMem(decideHandle, 0);
    DeleteSoundMem(cursorHandle, 0);
}

}  // namespace
