// SPDX-License-Identifier: MIT
// scene_mode.h -- the SceneMode values: what a scene function returns and
// the frame loop keeps for the next pass. It includes nothing, so every
// scene can name its result without reaching up to the frame loop.
#pragma once

constexpr int kSceneTitle = 0;
constexpr int kSceneGame = 1;
constexpr int kSceneExit = 2;
