// SPDX-License-Identifier: MIT
// assets.h -- what the asset side shows the rest of the platform layer: its
// start and end, the rhythm of the loads where there is no loading thread,
// and where the game's relative paths are found.
#pragma once

#include <string>

namespace plat {

struct AssetKind;

// Starts the loading worker for the kinds of asset given (kinds.h), whose
// own starts (the sound output) come first.
bool AssetsInit(const AssetKind* const* kinds, int count);
// Waits for a load under way for a moment at most, then releases
// everything, kind by kind in the order given to AssetsInit; a load that
// takes longer is left to end on its own.
void AssetsShutdown();
// Waits until every background load has finished.
void WaitForLoads();
// Where there is no loading thread, runs the loads requested so far.
void RunLoadsBetweenPasses();
// Where there is no loading thread, runs one step of the loads requested (a
// picture, or a part of a sound's decoding); whether any remain.
bool RunLoadStep();
// Whether RunLoadStep has work.
bool LoadStepsQueued();

// Picks the folder the game's relative paths are found in (paths.cpp).
void ChooseAssetBase();
// A game path ("a\\b.png", UTF-8) as a path on this machine.
std::string HostPath(const char* gamePath);

}  // namespace plat
