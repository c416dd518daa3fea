// SPDX-License-Identifier: MIT
// scene_mode.h -- the SceneMode values: what a scene function returns and
// the frame loop keeps for the next pass. It lives below the frame loop and
// the scenes and includes nothing, so a scene names its result without
// reaching up to the loop that calls it.
#pragma once

constexpr int kSceneTitle = 0;
constexpr int kSceneGame = 1;
constexpr int kSceneExit = 2;
constexpr int kSceneRecords = 3;
