// test_support.h -- helpers shared by the unit tests: a headless platform
// session with keys set by the test, fixture files, the game's globals put
// back to their start values, and running the replay driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_control.h"

namespace test {

// Keys that the headless key source reports, by keyboard code.
extern unsigned char gHeldKeys[256];
// Holds exactly the keys of a KeyBits value (up 1, down 2, right 4, left 8,
// decide 16 -- the decide key as the main Enter, codes 28 and 156).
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

// Puts every global of the game (keys, menus, rain, scenes, generator) back
// to its value at program start, with the menus built as at start-up unless
// buildMenus is false (for a run of GameMain, which builds them itself).
void ResetGame(bool buildMenus = true);

// A fresh empty directory under the build's temp area; removed by the OS.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Writes a w x h PNG whose pixels come from pixel(x, y) as 0xAARRGGBB.
void WritePng(const std::string& path, int w, int h, uint32_t (*pixel)(int x, int y));
void WriteSolidPng(const std::string& path, int w, int h, uint32_t argb);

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

}  // namespace test
