// SPDX-License-Identifier: MIT
// screen.cpp -- the back buffer and what it holds: the rows written
// lazily from the screen's base, the pixels kept from the pass before, and
// what changed since the picture last shown (the rules are in screen.h).
#include <algorithm>
#include <cstring>

#include "platform/platform_control.h"
#include "platform/video/blend.h"
#include "platform/video/composite.h"
#include "platform/video/repeat_log.h"
#include "platform/video/screen.h"
#include "platform/video/video.h"

namespace plat {

alignas(64) uint32_t gBackBuffer[kPixels];
ScreenState gScreen;

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

void FillBlack(uint32_t* p, int count) {
    for (int i = 0; i < count; ++i) p[i] = kBlack;
}

// The groups of row y whose pixels the buffer holds as the base has them:
// held, with the same base, not drawn over since, and outside the held
// composed layer.
uint64_t HeldBase(int y) {
    if (!gScreen.heldValid || gScreen.heldLayer.base != gScreen.base) return 0;
    uint64_t held = gScreen.held[y] & ~gScreen.over[y];
    const CompositeKey& k = gScreen.heldLayer.key;
    if (gScreen.heldLayer.composed && y >= k.top && y < k.bottom) held &= ~Groups(k.left, k.right);
    return held;
}

// Notes what the buffer holds before a new base is set: where a row is
// real and was not drawn over, the pass's stable layer. Where nothing was
// written since the last base, the buffer holds what was noted then.
// Drawing at once (the reference the lazy drawing is tested against) holds
// nothing.
void NoteHeld() {
    if (!gScreen.bufferKnown || !gScreen.lazy || gScreen.layerFreed) {
        gScreen.bufferKnown = true;
        gScreen.layerFreed = false;
        gScreen.heldValid = false;
        std::memset(gScreen.held, 0, sizeof gScreen.held);
        return;
    }
    if (!gScreen.writtenSinceBase) return;
    gScreen.heldLayer = gScreen.layer;
    gScreen.heldValid = true;
    for (int y = 0; y < kScreenHeight; ++y) {
        switch (gScreen.rows[y]) {
        case kRowReal: gScreen.held[y] = kAllGroups & ~gScreen.over[y]; break;
        case kRowBase: gScreen.held[y] = 0; break;
        case kRowSpan:
            gScreen.held[y] = InnerGroups(gScreen.spanLeft[y], gScreen.spanRight[y]) & ~gScreen.over[y];
            break;
        }
    }
}

}  // namespace

BlackRow::BlackRow() { FillBlack(pixels, kScreenWidth); }

const BlackRow gBlackRow;

void FillFromBase(int y, int from, int to) {
    if (from >= to) return;
    gScreen.writtenSinceBase = true;
    const uint64_t held = HeldBase(y);
    uint32_t* row = gBackBuffer + y * kScreenWidth;
    ForColumnsOutside(held, from, to, [&](int a, int b) {
        if (gScreen.base) CopyPixels(row + a, gScreen.base + y * kScreenWidth + a, b - a);
        else FillBlack(row + a, b - a);
    });
    // What was written is no longer the held layer's where that differs
    // from the base (its composed part).
    gScreen.held[y] &= ~(Groups(from, to) & ~held);
}

void MakeReal(int y, int left, int right) {
    switch (gScreen.rows[y]) {
    case kRowReal:
        return;
    case kRowBase:
        FillFromBase(y, left, right);
        break;
    case kRowSpan: {
        const int sl = gScreen.spanLeft[y], sr = gScreen.spanRight[y];
        if (left >= sl && right <= sr) return;
        FillFromBase(y, std::min(left, sl), sl);
        FillFromBase(y, sr, std::max(right, sr));
        break;
    }
    }
    SetSpan(y, left, right);
}

void MaterialiseAll() {
    if (gScreen.lazyRows == 0) return;
    for (int y = 0; y < kScreenHeight; ++y) MakeReal(y, 0, kScreenWidth);
}

void MakeRectReal(int left, int top, int right, int bottom) {
    NoteOverlay(left, top, right, bottom);
    if (gScreen.lazyRows == 0) return;
    for (int y = top; y < bottom; ++y) MakeReal(y, left, right);
}

void PrepareOverwrite(int left, int top, int right, int bottom) {
    NoteOverlay(left, top, right, bottom);
    if (gScreen.lazyRows == 0) return;
    for (int y = top; y < bottom; ++y) {
        if (gScreen.rows[y] == kRowSpan && (right < gScreen.spanLeft[y] || left > gScreen.spanRight[y]))
            MakeReal(y, left, right);
        else SetSpan(y, left, right);
    }
}

// Nothing of the buffer is needed but what it holds (NoteHeld).
void SetBase(const uint32_t* base) {
    NoteHeld();
    ++gScreen.generation;
    gScreen.writtenSinceBase = false;
    gScreen.base = base;
    gScreen.layer = Layer{};
    gScreen.layer.base = base;
    std::memset(gScreen.over, 0, sizeof gScreen.over);
    std::memset(gScreen.rows, kRowBase, sizeof gScreen.rows);
    gScreen.lazyRows = kScreenHeight;
    if (!gScreen.lazy) MaterialiseAll();
    if (gScreen.poison) {
        for (int y = 0; y < kScreenHeight; ++y) {
            const uint64_t held = gScreen.heldValid ? gScreen.held[y] : 0;
            ForColumnsOutside(held, 0, kScreenWidth, [&](int a, int b) {
                for (uint32_t* p = gBackBuffer + y * kScreenWidth + a; p < gBackBuffer + y * kScreenWidth + b; ++p)
                    *p = (gScreen.poisonSeed = gScreen.poisonSeed * 1664525u + 1013904223u) | 0xFF000000u;
            });
        }
    }
}

uint32_t* BackBufferForWriting() {
    RepeatLogForget();
    // Written anywhere: the whole screen is overlay until its base is set,
    // and nothing of it is held.
    NoteOverlay(0, 0, kScreenWidth, kScreenHeight);
    MaterialiseAll();
    gScreen.heldValid = false;
    return gBackBuffer;
}

uint32_t* BackBufferRect(int left, int top, int right, int bottom) {
    RepeatLogSettle();
    MakeRectReal(left, top, right, bottom);
    return gBackBuffer;
}

const uint32_t* BackBufferForReading() {
    RepeatLogSettle();
    MaterialiseAll();
    return gBackBuffer;
}

void ForgetPicturePixels(const uint32_t* pixels) {
    // Calls put off that draw it are carried out while it is there.
    RepeatLogForget();
    if (gScreen.lazyRows != 0 && gScreen.base == pixels) MaterialiseAll();
    ForgetComposition(pixels);
    // Memory freed may come back as another picture at the same address.
    auto uses = [pixels](const Layer& layer) {
        return layer.base == pixels || (layer.composed && (layer.key.base == pixels || layer.key.picture == pixels));
    };
    if (uses(gScreen.layer) || uses(gScreen.shownLayer)) gScreen.shownValid = false;
    if (uses(gScreen.heldLayer)) gScreen.heldValid = false;
    // The pass's own layer is what the next base will find held.
    if (uses(gScreen.layer)) gScreen.layerFreed = true;
}

const uint32_t* ScreenChanges(PlatformScreenRow rows[kScreenHeight]) {
    RepeatLogSettle();
    // Nothing drawn since (a frame repeated): nothing changed.
    const bool same = gScreen.shownValid && gScreen.shownGeneration == gScreen.generation;
    gScreen.shownGeneration = gScreen.generation;
    const bool all = !same && (!gScreen.shownValid || gScreen.layer.base != gScreen.shownLayer.base);
    // A composed layer drawn in one picture and not the other, or another
    // one, changes its whole rectangle.
    const bool layerChanged = gScreen.layer.composed != gScreen.shownLayer.composed ||
                              (gScreen.layer.composed && !(gScreen.layer.key == gScreen.shownLayer.key));
    for (int y = 0; y < kScreenHeight; ++y) {
        PlatformScreenRow& row = rows[y];
        row.changed = same ? 0 : all ? kAllGroups : gScreen.over[y] | gScreen.shownOver[y];
        if (layerChanged && !all && !same) {
            for (const Layer* layer : {&gScreen.layer, &gScreen.shownLayer})
                if (layer->composed && y >= layer->key.top && y < layer->key.bottom)
                    row.changed |= Groups(layer->key.left, layer->key.right);
        }
        row.base = gScreen.base ? gScreen.base + y * kScreenWidth : nullptr;
        switch (gScreen.rows[y]) {
        case kRowReal: row.realLeft = 0, row.realRight = kScreenWidth; break;
        case kRowBase: row.realLeft = row.realRight = 0; break;
        case kRowSpan: row.realLeft = gScreen.spanLeft[y], row.realRight = gScreen.spanRight[y]; break;
        }
    }
    std::memcpy(gScreen.shownOver, gScreen.over, sizeof gScreen.shownOver);
    gScreen.shownLayer = gScreen.layer;
    gScreen.shownValid = true;
    return gBackBuffer;
}

bool OverBase(int top, int bottom) {
    if (gScreen.lazyRows < bottom - top) return false;
    for (int y = top; y < bottom; ++y)
        if (gScreen.rows[y] == kRowReal) return false;
    return true;
}

bool LazyDrawingOn() { return gScreen.lazy; }

uint64_t ScreenGeneration() { return gScreen.generation; }

}  // namespace plat

using namespace plat;

const uint32_t* PlatformBackBuffer() { return BackBufferForReading(); }

uint32_t* PlatformBackBufferMutable() { return BackBufferForWriting(); }

const uint32_t* PlatformScreenChanges(PlatformScreenRow* rows) { return ScreenChanges(rows); }

bool PlatformSetLazyDrawing(bool lazy, bool poison) {
    RepeatLogForget();
    bool was = gScreen.lazy;
    MaterialiseAll();
    gScreen.lazy = lazy;
    gScreen.poison = lazy && poison;
    return was;
}
