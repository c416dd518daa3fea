// SPDX-License-Identifier: MIT
// frame.h -- the game's entry point and frame loop, shared by the game
// program and the replay driver.
#pragma once

#include "scene/scene_mode.h"

// The SceneMode of the next pass, as the last scene returned it.
extern int sceneMode;

// Starts the platform layer (whose backend the caller may have chosen),
// builds the menus, runs the frame loop and shuts down. Returns the exit
// code: 0 after a normal end, -1 when start-up fails.
int GameMain();

// Puts every global of the game back to its value at program start (the
// menus empty, no handles, the generator at its first number). GameMain
// starts with it; the tests call it between cases.
void InitGame();
