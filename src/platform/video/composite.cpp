// SPDX-License-Identifier: MIT
// composite.cpp -- a blended picture drawn straight over the screen's base
// (the water over the background), kept composed from one pass to the next.
//
// Such a picture is kept composed, keyed by both pictures, the place and
// the blend: while that key holds, its rows are copied from the composition
// instead of blended again, and only the spans that other drawings touched
// in between are blended in place. A new key blends each row from the base
// into the screen; the composition is made group by group where a later
// pass first needs it. It is made by the same row functions, so its bits
// are the blend's bits.
#include <algorithm>
#include <cstdint>

#include "platform/platform_control.h"
#include "platform/video/blend.h"
#include "platform/video/composite.h"
#include "platform/video/draw.h"
#include "platform/video/screen.h"

namespace plat {

namespace {

// The composition: the key it was made for, and how much of it is made.
// While valid, the rows of gCompositeRows under the key's rectangle hold
// the picture blended over the base as the key says, but for the groups
// still marked in hole.
struct CompositeCache {
    CompositeKey key{};
    bool valid = false;
    // The groups of kScreenChangeColumns columns of each composed row not
    // composed yet, one bit a group: a new key blends into the screen
    // alone, and the composition is made, group by group, where a later
    // pass needs it.
    uint64_t hole[kScreenHeight];
};
CompositeCache gComposite;
alignas(64) uint32_t gCompositeRows[kPixels];

}  // namespace

void ForgetComposition(const uint32_t* pixels) {
    if (gComposite.key.base == pixels || gComposite.key.picture == pixels) gComposite.valid = false;
}

// A blended picture over rows that are the base but for their spans. Each
// row is walked by groups of columns: where something was drawn this pass
// the picture is blended in place; elsewhere the row is the base's and
// takes the composition -- nothing where the buffer holds it already from
// the pass before, a copy where it is composed, a blend from the base (into
// the composition as well while the key holds) where it is not.
void DrawComposed(const CompositeKey& key, const Picture& pic) {
    const int left = key.left, right = key.right;
    if (!gScreen.layer.composed) {
        gScreen.layer.composed = true;
        gScreen.layer.key = key;
        ++gScreen.generation;
    } else {
        NoteOverlay(left, key.top, right, key.bottom);
    }
    gScreen.writtenSinceBase = true;
    const bool compose = !gComposite.valid || !(gComposite.key == key);
    gComposite.key = key;
    gComposite.valid = true;
    // The buffer holds this very layer where it was not drawn over since.
    const bool reuse = gScreen.heldValid && gScreen.heldLayer.composed && gScreen.heldLayer.key == key;
    const uint64_t rect = Groups(left, right);
    for (int y = key.top; y < key.bottom; ++y) {
        uint32_t* screen = gBackBuffer + y * kScreenWidth;
        uint32_t* composed = gCompositeRows + y * kScreenWidth;
        const uint32_t* base = gScreen.base + y * kScreenWidth;
        // The part of the row's span under the picture, empty for a base row.
        int sl = right, sr = right;
        if (gScreen.rows[y] == kRowSpan) {
            sl = std::max<int>(gScreen.spanLeft[y], left);
            sr = std::min<int>(gScreen.spanRight[y], right);
            if (sl >= sr) sl = sr = right;
        }
        if (compose) gComposite.hole[y] = rect;
        const uint64_t over = gScreen.over[y], held = reuse ? gScreen.held[y] & ~over : 0;
        // Columns [from, to): before the span, in it, after it.
        auto part = [&](int from, int to, bool inSpan) {
            if (from >= to) return;
            const uint64_t inPlace = inSpan ? over : 0, mine = Groups(from, to) & ~inPlace & ~held;
            ForGroupRuns(inPlace, from, to, [&](int a, int b) { DrawPictureRow(key, pic, y, a, b, screen + a); });
            if (compose) {
                ForGroupRuns(mine, from, to, [&](int a, int b) {
                    BlendPictureRow<false>(key, pic, y, a, b, screen + a, nullptr, base + a);
                });
                return;
            }
            // Groups not composed yet: those wholly in these columns are
            // blended into the screen and the composition at once; one cut
            // by the span's edge is composed whole first, then copied.
            uint64_t holes = mine & gComposite.hole[y], cut = 0;
            const int first = from / kScreenChangeColumns, last = (to - 1) / kScreenChangeColumns;
            if (from > std::max(left, first * kScreenChangeColumns)) cut |= uint64_t{1} << first;
            if (to < std::min(right, (last + 1) * kScreenChangeColumns)) cut |= uint64_t{1} << last;
            cut &= holes;
            ForGroupRuns(cut, left, right, [&](int a, int b) {
                BlendPictureRow<false>(key, pic, y, a, b, composed + a, nullptr, base + a);
            });
            gComposite.hole[y] &= ~holes;
            holes &= ~cut;
            ForGroupRuns(holes, from, to, [&](int a, int b) {
                BlendPictureRow<true>(key, pic, y, a, b, screen + a, composed + a, base + a);
            });
            ForGroupRuns(mine & ~holes, from, to, [&](int a, int b) { CopyPixels(screen + a, composed + a, b - a); });
        };
        part(left, sl, false);
        part(sl, sr, true);
        part(sr, right, false);
        // The screen now holds this layer there, not the one held.
        if (!reuse) gScreen.held[y] &= ~rect;
        // What lies between an old span and the picture is the base's.
        if (gScreen.rows[y] == kRowSpan) {
            FillFromBase(y, gScreen.spanRight[y], left);
            FillFromBase(y, right, gScreen.spanLeft[y]);
        }
        SetSpan(y, left, right);
    }
}

}  // namespace plat
