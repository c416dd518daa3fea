// frame.h -- the game's entry point and frame loop, shared by the game
// program and the replay driver.
#pragma once

constexpr int kSceneTitle = 0;
constexpr int kSceneGame = 1;
constexpr int kSceneExit = 2;

// The SceneMode of the next pass, as the last scene returned it.
extern int sceneMode;

// Starts the platform layer (whose backend the caller may have chosen),
// builds the menus, runs the frame loop and shuts down. Returns the exit
// code: 0 after a normal end, -1 when start-up fails.
int GameMain();
