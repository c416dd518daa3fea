// SPDX-License-Identifier: MIT
// game_scene.cpp -- the game scene's state machine: loading, difficulty,
// ready, play, pause, result and leaving.
#include "game/game_scene.h"

#include "scene/scene_mode.h"
#include "game/rain.h"
#include "input/input.h"
#include "platform/platform.h"

// Steps one visit to the game scene as a state machine: gameState picks the update to run, the
// update returns the next state, and the picture is then drawn for that new state. A visit goes
// from Loading through DifficultySelect and Ready to Playing, with Paused and Result branching
// off, and ends in the default case, which releases the assets and returns the title scene. The
// menu items must be built after InitGameScene and before the menus are used, because the updates
// compare choices with the stored item numbers.
int gameState = Loading;
int gameLoadStep = 0;
int difficulty = 0;

int backgroundImage = 0;
int bucketImage = 0;
int raindropImage = 0;
int waterImage = 0;
int gameMusic = 0;
int resultBestFrames = -1;

// Pristine copies, so that InitGameScene can undo added items and cursor moves by plain
// assignment.
constexpr Menu kPauseMenuAtStart(30, 570, 300);
constexpr Menu kDifficultyMenuAtStart(250, 300, 300);
constexpr Menu kResultMenuAtStart(250, 300, 300);

Menu pauseMenu = kPauseMenuAtStart;
Menu difficultyMenu = kDifficultyMenuAtStart;
Menu resultMenu = kResultMenuAtStart;

int continueItem = 0, pauseReturnItem = 0;
int lightRainItem = 0, heavyRainItem = 0, torrentialRainItem = 0;
int resultReturnItem = 0;

namespace {

// The rain levels in menu order: the item that chooses each, and how often
// its drops come (a spawn chance succeeds one time in spawnDivisor).
struct RainLevel {
    // A pointer, because the item number is assigned only when the menu is built, after this table
    // is initialised.
    const int* item;
    int spawnDivisor;
};
constexpr int kRainLevels = 3;
const RainLevel kRainLevelTable[kRainLevels] = {
    {&lightRainItem, 3},
    {&heavyRainItem, 2},
    {&torrentialRainItem, 1},
};

// A level outside the table keeps the current divisor: level 1 gives 2, while -1 or 3 gives back
// `current`.
int SpawnDivisorFor(int level, int current) {
    return level >= 0 && level < kRainLevels ? kRainLevelTable[level].spawnDivisor : current;
}

}  // namespace

// Handles are only forgotten here, not released; LeaveGameScene does the releasing.
void InitGameScene() {
    gameState = Loading;
    gameLoadStep = 0;
    difficulty = 0;
    backgroundImage = bucketImage = raindropImage = waterImage = gameMusic = 0;
    resultBestFrames = -1;
    pauseMenu = kPauseMenuAtStart;
    difficultyMenu = kDifficultyMenuAtStart;
    resultMenu = kResultMenuAtStart;
    continueItem = pauseReturnItem = 0;
    lightRainItem = heavyRainItem = torrentialRainItem = 0;
    resultReturnItem = 0;
}

void BuildPauseMenu() {
    continueItem = pauseMenu.AddItem("CONTINUE");
    pauseReturnItem = pauseMenu.AddItem("RETURN TO TITLE");
}

void BuildDifficultyAndResultMenus() {
    lightRainItem = difficultyMenu.AddItem("LIGHT RAIN");
    heavyRainItem = difficultyMenu.AddItem("HEAVY RAIN");
    torrentialRainItem = difficultyMenu.AddItem("TORRENTIAL RAIN");
    resultReturnItem = resultMenu.AddItem("RETURN TO TITLE");
}

int RunGameScene() {
    int result = kSceneGame;
    switch (gameState) {
    case Loading: gameState = StepGameLoading(); break;
    // Unlike the pause test in UpdatePlay, this ignores pressTrigger: any non-zero KeyBits starts
    // the round, and the first StepRain comes one pass later.
    case Ready: gameState = KeyBits != 0 ? Playing : Ready; break;
    case Paused: gameState = UpdatePause(); break;
    case Playing: gameState = UpdatePlay(); break;
    case Result: gameState = UpdateResult(); break;
    case DifficultySelect: gameState = UpdateDifficultySelect(); break;
    default:
        LeaveGameScene();
        result = kSceneTitle;
        break;
    }
    // Also true on the pass that leaves, since LeaveGameScene sets Loading; drawing then would use
    // images just deleted.
    if (gameState == Loading) return result;
    DrawPlayfield();
    switch (gameState) {
    case Ready: DrawString(300, 350, "PRESS ANY BUTTON", GetColor(0, 0, 0), 0); break;
    case Paused: pauseMenu.Draw(); break;
    case Result: DrawResultPanel(); break;
    case DifficultySelect: difficultyMenu.Draw(); break;
    default: break;
    }
    return result;
}

// Takes at least three passes: one requests, one or more poll until no load is pending, and the
// last attaches. The step returns to 0 for the next visit.
int StepGameLoading() {
    SetUseASyncLoadFlag(1);
    switch (gameLoadStep) {
    case 0:
        RequestGameAssets();
        gameLoadStep = 1;
        return Loading;
    case 1:
        printfDx("NOW LOADING");
        if (GetASyncLoadNum() != 0) return Loading;
        gameLoadStep = 2;
        return Loading;
    case 2:
        SetUseASyncLoadFlag(0);
        AttachGameAssets();
        gameLoadStep = 0;
        return DifficultySelect;
    default: return Loading;
    }
}

// With asynchronous loading on, the handles come back before their data is ready, hence the wait
// in step 1.
void RequestGameAssets() {
    backgroundImage = LoadGraph("素材\\ゲーム\\背景\\背景画像.png", 0);
    gameMusic = LoadSoundMem("素材\\ゲーム\\Happy_City_Life.mp3", 3, -1);
    bucketImage = LoadGraph("素材\\ゲーム\\キャラクタ\\バケツ.png", 0);
    raindropImage = LoadGraph("素材\\ゲーム\\キャラクタ\\雨粒.png", 0);
    waterImage = LoadGraph("素材\\ゲーム\\キャラクタ\\水面.png", 0);
}

void AttachGameAssets() {
    // Each visit appends one picture; leaving puts the counts back to 0, so
    // the three slots of images are never outgrown. The guard keeps a count
    // that went wrong from writing past them.
    if (bucket.imageCount < 3) bucket.images[bucket.imageCount++] = bucketImage;
    for (GameObject& drop : raindrops)
        if (drop.imageCount < 3) drop.images[drop.imageCount++] = raindropImage;
    PlaySoundMem(gameMusic, DX_PLAYTYPE_LOOP, 1);
}

int UpdateDifficultySelect() {
    difficultyMenu.Update();
    for (int level = 0; level < kRainLevels; ++level) {
        if (difficultyMenu.Chosen(*kRainLevelTable[level].item)) {
            // Rewound so that the menu opens on its first row next time.
            difficultyMenu.cursor = 0;
            SetDifficulty(level);
            return Ready;
        }
    }
    return DifficultySelect;
}

void SetDifficulty(int level) {
    difficulty = level;
    frameCount = 0;
    spawnDivisor = SpawnDivisorFor(level, spawnDivisor);
}

int UpdatePlay() {
    // The step runs first: the end of the round wins over a pause.
    if (StepRain()) return Result;
    // Non-zero only when the decide bit and pressTrigger both are.
    if ((KeyBits & kKeyDecide) * pressTrigger != 0) return Paused;
    return Playing;
}

// StepRain is not called in this state, so the round stands still until CONTINUE.
int UpdatePause() {
    pauseMenu.Update();
    if (pauseMenu.Chosen(continueItem)) {
        pauseMenu.cursor = 0;
        return Playing;
    }
    if (pauseMenu.Chosen(pauseReturnItem)) {
        pauseMenu.cursor = 0;
        return Leaving;
    }
    return Paused;
}

int UpdateResult() {
    resultMenu.Update();
    if (resultMenu.Chosen(resultReturnItem)) {
        resultMenu.cursor = 0;
        return Leaving;
    }
    return Result;
}

// ResetRain deletes the raindrop and water images, and the remaining handles are deleted here. The
// next visit loads all five again.
void LeaveGameScene() {
    gameState = Loading;
    ResetRain();
    PlaceBucketAtStart();
    DeleteGraph(bucketImage, 0);
    DeleteGraph(backgroundImage, 0);
    DeleteSoundMem(gameMusic, 0);
    gameLoadStep = 0;
}

void ResetRain() {
    for (GameObject& drop : raindrops) drop.active = false;
    missCount = 0;
    frameCount = 0;
    spawnDivisor = SpawnDivisorFor(difficulty, spawnDivisor);
    elapsedFrames = 0;
    DeleteGraph(raindropImage, 0);
    // Makes the next AttachGameAssets write slot 0 again. Without it, a fourth visit would find
    // the count at 3 and leave the drops holding only deleted handles.
    for (GameObject& drop : raindrops) drop.imageCount = 0;
    DeleteGraph(waterImage, 0);
}
