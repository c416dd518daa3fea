// SPDX-License-Identifier: MIT
// title_test.cpp -- the title scene: its menu, its loading, the early start of the game's loading, and its two exits.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_scene.h"
#include "input/input.h"
#include "test_support.h"
#include "title/title.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
// Mid grey: a uniform JPEG of it decodes to exactly this colour.
constexpr uint32_t kPicture = 0xFF808080u;
// The menu box (blue at 150/255) over black.
constexpr uint32_t kBoxOverBlack = 0xFF000096u;
// The same box over the picture: red and green round(128 * 105 / 255) = 53,
// blue 150 + 53 = 203.
constexpr uint32_t kBoxOverPicture = 0xFF3535CBu;

const char kTitleMusicPath[] = "素材/タイトル/Rainbow_Friends.mp3";

void WriteSolidJpeg(const std::string& path, int w, int h, uint32_t argb) {
    test::WriteFile(path, "");  // makes the folders
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, argb);
    IMG_SaveJPG(s, path.c_str(), 100);
    SDL_FreeSurface(s);
}

// One pass of the frame loop in the title scene with exactly `keys` held.
int Frame(int keys = 0) {
    test::BeginPass(keys);
    return RunTitleScene();
}

// A headless session in a folder with fixture title and game assets.
class TitleScene : public test::SessionInFolder {
   protected:
    void WriteAssets(const std::string& dir) override {
        WriteSolidJpeg(dir + "/素材/タイトル/タイトルイラスト.jpg", 800, 600, kPicture);
        test::WriteFile(dir + "/" + kTitleMusicPath, test::SilentMp3());
        test::WriteGameAssets(dir);
    }

    // The three loading frames, after which the menu shows.
    void Load() {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(), 0);
        ASSERT_FALSE(titleLoading);
        test::TakeSounds();
    }
};

}  // namespace

TEST(Title, BuildTitleMenuFillsTheMenuAndArmsTheLoading) {
    InitTitleScene();
    titleLoading = false;
    titleLoadStep = 2;
    gameStartItem = exitGameItem = -5;
    BuildTitleMenu();
    EXPECT_TRUE(titleLoading);
    EXPECT_EQ(titleLoadStep, 0);
    EXPECT_EQ(gameStartItem, 0);
    EXPECT_EQ(exitGameItem, 1);
    ASSERT_EQ(titleMenu.itemCount, 2);
    EXPECT_STREQ(titleMenu.items[0], "GAME START");
    EXPECT_STREQ(titleMenu.items[1], "EXIT GAME");
    EXPECT_EQ(titleMenu.y, 510);
    EXPECT_EQ(titleMenu.height, 60);
    EXPECT_EQ(titleMenu.cursor, 0);
    EXPECT_EQ(titleMenu.decideTimer, -1);
}

TEST_F(TitleScene, LoadingFramesDrawNothingAndLeaveTheMenuAlone) {
    // Keys pressed while loading, the trigger among them, must not reach
    // the menu: its timer would fall with every update.
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(titleLoadStep, 1);
    EXPECT_GT(titleImage, 0);
    EXPECT_GT(titleMusic, 0);
    EXPECT_STREQ(PlatformOverlayText(), "");
    EXPECT_TRUE(test::AllBlack());

    EXPECT_EQ(Frame(kKeyDown | kKeyDecide), 0);
    ASSERT_EQ(pressTrigger, 1);
    EXPECT_EQ(titleLoadStep, 2);
    EXPECT_STREQ(PlatformOverlayText(), "NOW\xE3\x80\x80LOADING") << "an ideographic space between the words";
    EXPECT_TRUE(test::AllBlack());
    EXPECT_TRUE(test::TakeSounds().empty());

    EXPECT_EQ(Frame(), 0);
    EXPECT_FALSE(titleLoading);
    EXPECT_EQ(titleLoadStep, 2);
    EXPECT_STREQ(PlatformOverlayText(), "");
    EXPECT_TRUE(test::AllBlack());
    EXPECT_EQ(test::TakeSounds(), std::vector<std::string>{kTitleMusicPath});

    EXPECT_EQ(titleMenu.decideTimer, -1);
    EXPECT_EQ(titleMenu.cursor, 0);
    EXPECT_EQ(gameLoadStep, 0);

    // The first menu frame draws the picture and the menu and takes keys.
    EXPECT_EQ(Frame(kKeyDown), 0);
    EXPECT_EQ(test::PixelAt(700, 100), kPicture);
    EXPECT_EQ(test::PixelAt(329, 500), kBoxOverPicture);
    EXPECT_EQ(titleMenu.cursor, 1);
}

TEST_F(TitleScene, DecidingEitherItemStartsTheGamesLoadingOnTheDecideFrameOnly) {
    struct Case {
        const char* name;
        int downs;
        int result;
    };
    const Case cases[] = {{"GAME START", 0, 1}, {"EXIT GAME", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetGame();
        Load();
        for (int i = 0; i < c.downs; ++i) {
            ASSERT_EQ(Frame(), 0);
            ASSERT_EQ(Frame(kKeyDown), 0);
        }
        ASSERT_EQ(Frame(), 0);
        ASSERT_EQ(gameLoadStep, 0);
        ASSERT_EQ(backgroundImage, 0);

        EXPECT_EQ(Frame(kKeyDecide), 0);
        EXPECT_EQ(titleMenu.decideTimer, 30);
        EXPECT_EQ(gameLoadStep, 1) << "the game's assets are requested at the press";
        EXPECT_GT(backgroundImage, 0);
        EXPECT_GT(waterImage, 0);
        // Each later frame finishes its loads; a second call would move
        // the game's loading on to step 2.
        for (int frame = 1; frame < 30; ++frame) {
            ASSERT_EQ(Frame(), 0) << "frame " << frame << " after the press";
            ASSERT_EQ(gameLoadStep, 1) << "frame " << frame << " after the press";
        }
        EXPECT_EQ(Frame(), c.result) << "the 30th frame after the press";
        EXPECT_EQ(gameLoadStep, 1);
        EXPECT_EQ(titleMenu.cursor, 0);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(TitleScene, GameStartReleasesPictureAndMusicOnItsLastFrame) {
    Load();
    const int picture = titleImage;
    const int music = titleMusic;
    ASSERT_EQ(Frame(kKeyDecide), 0);  // the first menu frame after loading already takes the press
    ASSERT_EQ(titleMenu.decideTimer, 30);
    for (int frame = 1; frame < 30; ++frame) {
        ASSERT_EQ(Frame(), 0);
        ASSERT_EQ(test::PixelAt(700, 100), kPicture);
    }
    EXPECT_EQ(Frame(), 1);
    int w = 0, h = 0;
    EXPECT_FALSE(PlatformGraphSize(picture, &w, &h));
    long frames = 0;
    int rate = 0;
    EXPECT_FALSE(PlatformSoundLength(music, &frames, &rate));
    EXPECT_TRUE(titleLoading);
    EXPECT_EQ(titleLoadStep, 0);
    EXPECT_EQ(titleMenu.cursor, 0);
    // That frame shows the menu without the picture.
    EXPECT_EQ(test::PixelAt(700, 100), kBlack);
    EXPECT_EQ(test::PixelAt(329, 500), kBoxOverBlack);
}

TEST_F(TitleScene, ExitGameReturnsTwoAndKeepsThePicture) {
    Load();
    ASSERT_EQ(Frame(kKeyDown), 0);
    ASSERT_EQ(Frame(), 0);
    ASSERT_EQ(Frame(kKeyDecide), 0);
    ASSERT_EQ(titleMenu.cursor, 1);
    for (int frame = 1; frame < 30; ++frame) ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(Frame(), 2);
    EXPECT_EQ(titleMenu.cursor, 0);
    EXPECT_FALSE(titleLoading);
    int w = 0, h = 0;
    EXPECT_TRUE(PlatformGraphSize(titleImage, &w, &h));
    EXPECT_EQ(test::PixelAt(700, 100), kPicture);
}
