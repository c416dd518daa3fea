// SPDX-License-Identifier: MIT
// test_support.cpp -- see test_support.h.
#include "test_support.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <sstream>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "title/title.h"

namespace test {

// Written by HoldKeys and copied out by HeldKeySource. It outlives any one session, so keys stay
// held until the next HoldKeys call.
unsigned char gHeldKeys[256];

// The != 0 turns each bit into exactly 1, the value tests compare against; storing keyBits & 16
// itself would leave 16. For example, 4 | 16 sets right and both Enter codes to 1 and leaves the
// rest 0.
void KeyBitsToBuffer(int keyBits, unsigned char keys[256]) {
    std::memset(keys, 0, 256);
    keys[KEY_INPUT_UP] = (keyBits & 1) != 0;
    keys[KEY_INPUT_DOWN] = (keyBits & 2) != 0;
    keys[KEY_INPUT_RIGHT] = (keyBits & 4) != 0;
    keys[KEY_INPUT_LEFT] = (keyBits & 8) != 0;
    keys[KEY_INPUT_RETURN] = (keyBits & 16) != 0;
    keys[KEY_INPUT_NUMPADENTER] = (keyBits & 16) != 0;
}

void HoldKeys(int keyBits) { KeyBitsToBuffer(keyBits, gHeldKeys); }

namespace {
void HeldKeySource(int, unsigned char keys[256], void*) { std::memcpy(keys, gHeldKeys, 256); }
}  // namespace

HeadlessSession::HeadlessSession() {
    // Clears keys that an earlier session in the same process may have left held.
    HoldKeys(0);
    HeadlessConfig config;
    config.keySource = HeldKeySource;
    // The configuration has to be in place before DxLib_Init, which starts the platform with it.
    PlatformUseHeadless(config);
    ok_ = DxLib_Init() == 0;
}

HeadlessSession::~HeadlessSession() {
    // A failed start is not paired with DxLib_End.
    if (ok_) DxLib_End();
}

// The order matters: the old directory is recorded before it is left, and the assets are written
// before the session starts, since the game finds them by relative path.
void SessionInFolder::SetUp() {
    ResetGame();
    std::error_code error;
    oldDir_ = std::filesystem::current_path(error).string();
    ASSERT_FALSE(error) << error.message();
    std::string dir = MakeTempDir();
    WriteAssets(dir);
    std::filesystem::current_path(dir, error);
    ASSERT_FALSE(error) << error.message();
    session_ = std::make_unique<HeadlessSession>();
    ASSERT_TRUE(session_->ok());
}

void SessionInFolder::TearDown() {
    // The session ends while its asset folder is still the working directory.
    session_.reset();
    std::error_code error;
    // oldDir_ is empty when SetUp failed before recording it; there is then nothing to go back to
    // and error stays clear.
    if (!oldDir_.empty()) std::filesystem::current_path(oldDir_, error);
    EXPECT_FALSE(error) << error.message();
}

// The flip comes at the start of a pass and not at its end, so what a scene draws stays in the
// back buffer for PixelAt until the next call. HoldKeys must come before SampleKeys, or the pass
// would see the previous keys.
void BeginPass(int keyBits) {
    ScreenFlip();
    ClearDrawScreen();
    clsDx();
    HoldKeys(keyBits);
    SampleKeys();
}

std::vector<std::string> TakeSounds() {
    // One call takes at most 64 starts; the paths are copied into strings before returning.
    const char* starts[64];
    int n = PlatformTakeSoundStarts(starts, 64);
    return std::vector<std::string>(starts, starts + n);
}

void ResetGame(bool buildMenus) {
    InitGame();
    if (buildMenus) {
        BuildPauseMenu();
        BuildDifficultyAndResultMenus();
        BuildTitleMenu();
    }
}

std::string MakeTempDir() {
    // A new folder of its own: create_directory fails on one that exists.
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = ".";
    // Static, so it is seeded once per process and successive calls go on through one random
    // sequence.
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "pluviota-test-%016llx", static_cast<unsigned long long>(random()));
        std::filesystem::path dir = base / name;
        // An existing folder makes create_directory return false, and the loop then tries another
        // name. Forward slashes in the result suit callers, who append "/name".
        if (std::filesystem::create_directory(dir, error)) return dir.generic_string();
    }
    return base.generic_string();
}

// Paths are UTF-8, as the Japanese asset names need, and binary mode keeps line ends unchanged. An
// existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    // Parent folders are made as needed.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path(), error);
    std::ofstream f(std::filesystem::u8path(path), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string SilentMp3() {
    // The frame length follows from the bit rate and sample rate: 144 * 128000 / 44100 is 417.9,
    // cut to 417 without padding. The fourth header byte keeps the zero of the fill.
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes += frame;
    return bytes;
}

void WritePng(const std::string& path, int w, int h, uint32_t (*pixel)(int x, int y)) {
    // Makes the parent folders, which IMG_SavePNG does not do; the empty file is then overwritten.
    WriteFile(path, "");
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    // Rows are found by pitch, which counts bytes and may exceed w * 4, so the cast to 32-bit
    // pixels comes after the row offset is added.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x] = pixel(x, y);
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
}

void WriteSolidPng(const std::string& path, int w, int h, uint32_t argb) {
    WriteFile(path, "");
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    // SDL_FillRect takes a raw pixel value. The surface is ARGB8888, so argb fits without
    // conversion.
    SDL_FillRect(s, nullptr, argb);
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
}

const char kGameMusicPath[] = "素材/ゲーム/Happy_City_Life.mp3";

namespace {
// Column 399 is the last opaque one and column 400 the first at alpha 128.
uint32_t WaterPixel(int x, int) { return x < 400 ? 0xFF00A0FFu : 0x8000A0FFu; }
}  // namespace

void WriteGameAssets(const std::string& dir) {
    WriteSolidPng(dir + "/素材/ゲーム/背景/背景画像.png", 800, 600, kFixtureBackground);
    WriteSolidPng(dir + "/素材/ゲーム/キャラクタ/バケツ.png", 100, 88, kFixtureBucket);
    WriteSolidPng(dir + "/素材/ゲーム/キャラクタ/雨粒.png", 50, 75, kFixtureRaindrop);
    WritePng(dir + "/素材/ゲーム/キャラクタ/水面.png", 800, 200, WaterPixel);
    WriteFile(dir + "/" + kGameMusicPath, SilentMp3());
}

// The buffer is stored row by row. Callers must keep x and y on the screen, as the index is not
// checked.
uint32_t PixelAt(int x, int y) { return PlatformBackBuffer()[y * kScreenWidth + x]; }

std::vector<uint32_t> Screen() {
    const uint32_t* p = PlatformBackBuffer();
    return std::vector<uint32_t>(p, p + kScreenWidth * kScreenHeight);
}

// The comparison includes alpha, so a fully transparent pixel does not count as black.
bool AllBlack() {
    const uint32_t* p = PlatformBackBuffer();
    for (int i = 0; i < kScreenWidth * kScreenHeight; ++i)
        if (p[i] != 0xFF000000u) return false;
    return true;
}

// Matches the exact value, alpha included. An empty rectangle gives false.
bool AnyPixel(int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (PixelAt(x, y) == colour) return true;
    return false;
}

// Overwrites the slot whatever it held. With zero offsets the hit box starts at the drop's own x
// and y. i must be a valid index into raindrops.
void PlaceDrop(int i, double x, double y, double vy) {
    GameObject& d = raindrops[i];
    d.x = x;
    d.y = y;
    d.vx = 0;
    d.vy = vy;
    d.hitOffsetX = d.hitOffsetY = 0;
    d.width = 50;
    d.height = 75;
    d.active = true;
}

int ActiveDrops() {
    int n = 0;
    for (const GameObject& d : raindrops) n += d.active;
    return n;
}

}  // namespace test
