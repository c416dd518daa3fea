// SPDX-License-Identifier: MIT
// screen.h -- the back buffer and the record of what it holds (screen.cpp).
//
// The buffer is written lazily, row by row. ClearDrawScreen, and an opaque
// full-screen picture copied in the no-blend mode, only note the screen's
// new base (black, or that picture) and write nothing. Each row then holds
// the base, or holds the truth in one span of columns and the base around
// it, or is real. A drawing makes real only the span it touches (or, when it
// overwrites its rectangle whatever was there, not even that); reading the
// buffer makes everything real. So a frame that starts with a background
// copies each of its rows at most once, when it is shown, not once per
// layer; and a blended drawing (a picture, a translucent box) over a part
// of a row that is still the base's reads the base's row itself and writes
// the screen once (DrawRowOver), instead of copying the base there and
// blending over the copy.
//
// The buffer also keeps what it holds from one pass to the next. When a
// new base is set, each row notes, in groups of kScreenChangeColumns
// columns, where it holds the pass's stable layer (real, not drawn over);
// a pass that takes the same base, or the same composed layer
// (composite.cpp), there finds those pixels already written and writes
// only where they differ: where drawings lay, in either pass. A pass of a
// round then writes about what its drops, bucket and text cover, not the
// whole screen; a new blend of the water is blended into the screen alone,
// and composed for later only in the groups a later pass needs.
//
// A display that keeps the picture it showed last (the page's canvas) is
// given only what changed since (ScreenChanges). A pass's pixels are its
// stable layer -- the base, and the composed layer over it where that was
// drawn -- and its overlay, every other drawing, noted as one span of
// columns a row. A pixel can differ from the one shown last only under
// either picture's overlay, or where their stable layers differ.
//
// Only the drawing files (screen.cpp, draw.cpp, composite.cpp) touch
// gBackBuffer and gScreen. Everything else reaches the buffer through
// BackBufferForWriting, BackBufferRect and BackBufferForReading, which make
// what they hand out real first, so no other code can forget to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "platform/platform_control.h"

namespace plat {

constexpr int kPixels = kScreenWidth * kScreenHeight;

// The buffer is written lazily: these make it real first, all of it or the
// rectangle given, so every caller sees the screen as the drawing
// operations left it. Take the pointer again after any other drawing.
uint32_t* BackBufferForWriting();
uint32_t* BackBufferRect(int left, int top, int right, int bottom);
// A picture's pixels are about to be freed: the screen stops relying on them.
void ForgetPicturePixels(const uint32_t* pixels);
// For a display that keeps the picture it showed: what may have changed
// since the last call (PlatformScreenChanges).
const uint32_t* ScreenChanges(PlatformScreenRow rows[kScreenHeight]);
// Whether the lazy drawing is on (PlatformSetLazyDrawing).
bool LazyDrawingOn();

// ---------------------------------------------------------------------------
// For the drawing files alone
// ---------------------------------------------------------------------------

// The pixels, 0xAARRGGBB, as the record below says.
extern uint32_t gBackBuffer[kPixels];

// What each row of the buffer holds.
enum RowState : uint8_t {
    kRowReal,  // the truth, all of it
    kRowBase,  // nothing of it: the row is the base's
    kRowSpan,  // the truth in [spanLeft, spanRight), the base around it
};

// A blended picture composed over the base (composite.cpp).
struct CompositeKey {
    const uint32_t* base;
    const uint32_t* picture;
    int x, y, left, top, right, bottom, mode;
    uint32_t param;
    bool useAlpha;
    bool operator==(const CompositeKey& o) const {
        return base == o.base && picture == o.picture && x == o.x && y == o.y && left == o.left && top == o.top &&
               right == o.right && bottom == o.bottom && mode == o.mode && param == o.param && useAlpha == o.useAlpha;
    }
};

// A stable layer: the base, and the composed layer where one was drawn.
struct Layer {
    const uint32_t* base = nullptr;
    bool composed = false;
    CompositeKey key{};
};

static_assert(kScreenWidth % kScreenChangeColumns == 0 && kScreenWidth / kScreenChangeColumns <= 64,
              "a row's groups in one word");
constexpr uint64_t kAllGroups = ~uint64_t{0} >> (64 - kScreenWidth / kScreenChangeColumns);

// What the buffer holds, and what it held when last shown and when its
// base was last set. "Groups" are kScreenChangeColumns columns of a row,
// one bit a group.
struct ScreenState {
    // Each row's state; spanLeft and spanRight count only for kRowSpan.
    RowState rows[kScreenHeight];
    int16_t spanLeft[kScreenHeight], spanRight[kScreenHeight];
    // The base: black when null, else an opaque 800 x 600 picture's pixels.
    // Every row not real reads it for what it does not hold.
    const uint32_t* base = nullptr;
    // Rows not real: while 0 the buffer is wholly real, and no row needs
    // the base.
    int lazyRows = 0;
    // Off: every drawing at once, in painter's order (PlatformSetLazyDrawing);
    // lazyRows then stays 0 but for the moment a base is set.
    bool lazy = true;
    // ScreenGeneration, raised by anything drawn; and its value when
    // ScreenChanges last answered, so that an unchanged one says nothing
    // changed.
    uint64_t generation = 1;
    uint64_t shownGeneration = 0;
    // Tests: what the buffer holds outside the truth is overwritten with
    // noise, so that a row taken for real too early cannot pass for the
    // base. Only with lazy.
    bool poison = false;
    uint32_t poisonSeed = 1;

    // The overlay since the base was last set, and the one of the picture
    // last shown: the groups each row's drawings touched. Cleared when a
    // base is set.
    uint64_t over[kScreenHeight], shownOver[kScreenHeight];
    // The pass's stable layer, and the one of the picture last shown.
    Layer layer, shownLayer;
    // False until a picture is shown, and after anything that changes the
    // screen unseen (a write through the buffer, a shown picture freed):
    // shownOver and shownLayer then say nothing.
    bool shownValid = false;

    // What the buffer still holds of the passes before: the groups of each
    // row whose every pixel is heldLayer's, noted when a new base is set
    // (and only then, while writtenSinceBase says the buffer changed). A
    // pixel the new pass takes from the same base, or from the same
    // composed layer, is then already there. Only while heldValid; a group
    // written since from anything else is taken out of held.
    uint64_t held[kScreenHeight];
    Layer heldLayer;
    bool heldValid = false;
    // Whether anything was written or drawn since the base was last set: if
    // not, the buffer still holds what held says.
    bool writtenSinceBase = true;
    // False until a base was first set: until then the buffer holds nothing
    // drawn.
    bool bufferKnown = false;
    // A picture of this pass's stable layer was freed: its address may come
    // back as another picture, so the buffer cannot be said to hold it.
    bool layerFreed = false;
};
extern ScreenState gScreen;

// A black row, the base of a cleared screen.
struct BlackRow {
    uint32_t pixels[kScreenWidth];
    BlackRow();
};
extern const BlackRow gBlackRow;

// The groups that columns [left, right) touch, left < right.
inline uint64_t Groups(int left, int right) {
    const int from = left / kScreenChangeColumns, to = (right + kScreenChangeColumns - 1) / kScreenChangeColumns;
    return (kAllGroups >> (kScreenWidth / kScreenChangeColumns - (to - from))) << from;
}

// The groups wholly inside columns [left, right).
inline uint64_t InnerGroups(int left, int right) {
    const int from = (left + kScreenChangeColumns - 1) / kScreenChangeColumns, to = right / kScreenChangeColumns;
    if (from >= to) return 0;
    return (kAllGroups >> (kScreenWidth / kScreenChangeColumns - (to - from))) << from;
}

// Calls run(from, to) for each run of columns of [left, right) whose groups
// are in `groups`, in order; a run spans neighbouring groups.
template <typename Run>
void ForGroupRuns(uint64_t groups, int left, int right, Run&& run) {
    if (left >= right) return;
    groups &= Groups(left, right);
    while (groups) {
        const int first = __builtin_ctzll(groups);
        const uint64_t from = groups >> first;
        const int count = ~from ? __builtin_ctzll(~from) : 64 - first;
        run(std::max(left, first * kScreenChangeColumns), std::min(right, (first + count) * kScreenChangeColumns));
        groups &= ~(((count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1)) << first);
    }
}

// Calls run(from, to) for each run of columns of [left, right) whose groups
// are not in skip.
template <typename Run>
void ForColumnsOutside(uint64_t skip, int left, int right, Run&& run) {
    ForGroupRuns(~skip, left, right, run);
}

inline void SetRowReal(int y) {
    if (gScreen.rows[y] != kRowReal) --gScreen.lazyRows;
    gScreen.rows[y] = kRowReal;
}

// Row y now holds the truth in [left, right) and keeps what it held: a
// span grows to cover both, the base filled into what lies between.
inline void SetSpan(int y, int left, int right) {
    if (gScreen.rows[y] == kRowReal) return;
    if (gScreen.rows[y] == kRowSpan) {
        left = std::min<int>(left, gScreen.spanLeft[y]);
        right = std::max<int>(right, gScreen.spanRight[y]);
    }
    if (left == 0 && right == kScreenWidth) return SetRowReal(y);
    gScreen.rows[y] = kRowSpan;
    gScreen.spanLeft[y] = static_cast<int16_t>(left);
    gScreen.spanRight[y] = static_cast<int16_t>(right);
}

// A drawing over the stable layer, in the (clipped) rectangle.
inline void NoteOverlay(int left, int top, int right, int bottom) {
    gScreen.writtenSinceBase = true;
    ++gScreen.generation;
    const uint64_t groups = Groups(left, right);
    for (int y = top; y < bottom; ++y) gScreen.over[y] |= groups;
}

// Columns [from, to) of row y as the base has them, but for the groups the
// buffer holds so already.
void FillFromBase(int y, int from, int to);
// Makes columns [left, right) of row y real.
void MakeReal(int y, int left, int right);
void MaterialiseAll();
// Before a drawing that reads what is under it in the (clipped) rectangle.
void MakeRectReal(int left, int top, int right, int bottom);
// Before a drawing that overwrites its rectangle whatever it holds: a lazy
// row needs nothing of the base there.
void PrepareOverwrite(int left, int top, int right, int bottom);
// The whole screen is now the base: nothing of the buffer is needed but
// what it holds.
void SetBase(const uint32_t* base);
// No row of [top, bottom) is real: the base lies under all of it but spans.
bool OverBase(int top, int bottom);

// Draws columns [left, right) of row y with draw(dst, under, from, to),
// which writes columns [from, to) of the row at dst from what lies beneath,
// given at under: where the row is still the base's that is the base's own
// row, read straight from it instead of copied to the screen first, and
// the screen elsewhere. The row then holds the truth in [left, right).
template <typename Draw>
void DrawRowOver(int y, int left, int right, Draw&& draw) {
    uint32_t* screen = gBackBuffer + y * kScreenWidth;
    const uint32_t* base = gScreen.base ? gScreen.base + y * kScreenWidth : gBlackRow.pixels;
    switch (gScreen.rows[y]) {
    case kRowReal:
        return draw(screen + left, screen + left, left, right);
    case kRowBase:
        draw(screen + left, base + left, left, right);
        break;
    case kRowSpan: {
        const int sl = gScreen.spanLeft[y], sr = gScreen.spanRight[y];
        // Left of the span, in it, right of it; and the base into any gap
        // between the span and these columns, as the span will cover both.
        const int a = std::min(right, sl), b0 = std::max(left, sl), b1 = std::min(right, sr), c = std::max(left, sr);
        if (left < a) draw(screen + left, base + left, left, a);
        if (b0 < b1) draw(screen + b0, screen + b0, b0, b1);
        if (c < right) draw(screen + c, base + c, c, right);
        FillFromBase(y, right, sl);
        FillFromBase(y, sr, left);
        break;
    }
    }
    SetSpan(y, left, right);
}

}  // namespace plat
