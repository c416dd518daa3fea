// SPDX-License-Identifier: MIT
// playfield.cpp -- drawing of the playfield (background, drops, bucket, the
// water surface) and of the result panel.
#include "game/game_scene.h"
#include "game/rain.h"
#include "platform/platform.h"

namespace {
constexpr int kWaterFullOpacity = 200;
}  // namespace

void DrawPlayfield() {
    DrawGraph(0, 0, backgroundImage, FALSE);
    DrawRaindrops();
    DrawGraph(static_cast<int>(bucket.x), static_cast<int>(bucket.y), bucket.images[bucket.imageIndex], TRUE);
    // Invisible at the start of a round, 200 at its last miss.
    SetDrawBlendMode(DX_BLENDMODE_PMA_ALPHA, missCount * kWaterFullOpacity / kMissesPerRound);
    DrawGraph(0, 400, waterImage, TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
}

void DrawRaindrops() {
    for (const GameObject& drop : raindrops) {
        if (!drop.active) continue;
        DrawGraph(static_cast<int>(drop.x), static_cast<int>(drop.y), drop.images[drop.imageIndex], TRUE);
    }
}

void DrawResultPanel() {
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    DrawBox(250, 300, 550, 330, GetColor(0, 0, 255), TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    DrawFormatString(250, 300, GetColor(255, 255, 255), "記録%.2lf 秒", elapsedFrames / 60.0);
    if (resultBestFrames >= 0) {
        SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
        DrawBox(250, 330, 550, 360, GetColor(0, 0, 255), TRUE);
        SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
        if (elapsedFrames > resultBestFrames) DrawString(250, 330, "新記録！", GetColor(255, 230, 80), 0);
        else DrawFormatString(250, 330, GetColor(255, 255, 255), "最高記録%.2lf 秒", resultBestFrames / 60.0);
    }
    resultMenu.Draw();
}
