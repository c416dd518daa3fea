// SPDX-License-Identifier: MIT
// state_digest.cpp -- the digest of the game's state that replays check.
// It takes what decides the course of the game (scenes, menus, keys, the
// rain and its generator), never what is only seen or loaded: handles, the
// records, notes on the screen.
#include <cstring>

#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "menu/menu.h"
#include "records_screen/records_screen.h"
#include "session/session.h"
#include "title/title.h"

namespace {

// FNV-1a, 32 bits.
struct Digest {
    uint32_t h = 2166136261u;
    void Bytes(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
    }
    void Int(int64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
        Bytes(b, 8);
    }
    void Real(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Int(static_cast<int64_t>(bits));
    }
    void Menu_(const Menu& m) {
        Int(m.itemCount);
        Int(m.cursor);
        Int(m.decideTimer);
    }
};

}  // namespace

uint32_t StateDigest() {
    Digest d;
    d.Int(sceneMode);
    d.Int(KeyBits);
    d.Int(pressTrigger);
    d.Int(repeatCount);
    d.Int(titleLoading);
    d.Int(titleLoadStep);
    d.Menu_(titleMenu);
    d.Int(gameState);
    d.Int(gameLoadStep);
    d.Int(difficulty);
    d.Menu_(pauseMenu);
    d.Menu_(difficultyMenu);
    d.Menu_(resultMenu);
    d.Menu_(recordsMenu);
    d.Real(bucket.x);
    d.Real(bucket.y);
    d.Real(bucket.vx);
    d.Int(missCount);
    d.Int(frameCount);
    d.Real(elapsedFrames);
    d.Int(spawnDivisor);
    d.Int(static_cast<int64_t>(GameRandState()));
    for (const GameObject& drop : raindrops) {
        d.Int(drop.active);
        if (!drop.active) continue;
        d.Real(drop.x);
        d.Real(drop.y);
        d.Real(drop.vy);
    }
    return d.h;
}
