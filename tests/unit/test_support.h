// SPDX-License-Identifier: MIT
// test_support.h -- helpers shared by the unit tests: a headless platform
// session with keys set by the test, fixture files, the game's globals put
// back to their start values, and running the replay driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_control.h"

namespace test {

// Keys that the headless key source reports, by keyboard code.
extern unsigned char gHeldKeys[256];
// Fills keys[256] with exactly the key codes of a KeyBits value (up 1,
// down 2, right 4, left 8, decide 16 -- the decide key as the main Enter,
// codes 28 and 156); every other code is cleared.
void KeyBitsToBuffer(int keyBits, unsigned char keys[256]);
// Holds exactly the keys of a KeyBits value.
void HoldKeys(int keyBits);

// A headless DxLib_Init for the lifetime of the object; DxLib_End after.
class HeadlessSession {
   public:
    HeadlessSession();
    ~HeadlessSession();
    bool ok() const { return ok_; }

   private:
    bool ok_ = false;
};

// Base of the fixtures that run a headless session from a fresh folder of
// fixture assets (the game looks its assets up in the working directory).
// SetUp puts the game's globals back (menus built), has WriteAssets fill the
// folder, enters it and starts the session; a derived SetUp that goes on
// after it must first return on HasFatalFailure(). TearDown ends the session
// and goes back to the previous working directory.
class SessionInFolder : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;
    virtual void WriteAssets(const std::string& dir) = 0;

   private:
    std::string oldDir_;
    std::unique_ptr<HeadlessSession> session_;
};

// Starts one pass of the frame loop with exactly `keyBits` held, as GameMain
// does before it runs a scene: the previous pass is presented (its loads
// finished), the screen and the debug text are cleared and the keys sampled.
void BeginPass(int keyBits);

// The sound starts recorded since the last call, as asset paths; the record
// is emptied.
std::vector<std::string> TakeSounds();

// Puts every global of the game back to its value at program start (the
// game's own InitGame), with the menus built as at start-up unless
// buildMenus is false (for a run of GameMain, which builds them itself).
void ResetGame(bool buildMenus = true);

// A fresh empty directory under the build's temp area; removed by the OS.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// A few frames of silent MPEG-1 layer III (128 kbit/s, 44.1 kHz): a frame
// header followed by zero side information decodes to silence.
std::string SilentMp3();
// Writes a w x h PNG whose pixels come from pixel(x, y) as 0xAARRGGBB.
void WritePng(const std::string& path, int w, int h, uint32_t (*pixel)(int x, int y));
void WriteSolidPng(const std::string& path, int w, int h, uint32_t argb);

// Fixture versions of the game scene's five assets under dir, where the game
// looks them up: the background (800 x 600) all kFixtureBackground, the
// bucket (100 x 88) all kFixtureBucket, the raindrop (50 x 75) all
// kFixtureRaindrop, the water (800 x 200) opaque on its left half and at
// alpha 128 on its right half, both red 0, green 160, blue 255, and silent
// music at kGameMusicPath.
constexpr uint32_t kFixtureBackground = 0xFF406080u;  // red 64, green 96, blue 128
constexpr uint32_t kFixtureBucket = 0xFFC08040u;
constexpr uint32_t kFixtureRaindrop = 0xFF00FFFFu;
extern const char kGameMusicPath[];
void WriteGameAssets(const std::string& dir);

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs a command line through /bin/sh in directory cwd, feeding `input` on
// its standard input.
ProcessResult RunCommand(const std::string& command, const std::string& cwd, const std::string& input = "");
// The replay driver with arguments, run in cwd (where its assets are looked up).
ProcessResult RunReplay(const std::string& args, const std::string& cwd, const std::string& script = "");

uint32_t PixelAt(int x, int y);
// A copy of the whole back buffer.
std::vector<uint32_t> Screen();
// Whether every pixel of the back buffer is opaque black.
bool AllBlack();
// Whether any pixel of the rectangle [x0, x1) x [y0, y1) has this colour.
bool AnyPixel(int x0, int y0, int x1, int y1, uint32_t colour);

// Puts an active drop of the usual size (50 x 75) into slot i of the pool,
// falling straight down at vy.
void PlaceDrop(int i, double x, double y, double vy);
int ActiveDrops();

}  // namespace test
