// SPDX-License-Identifier: MIT
// repeat_log.cpp -- the log of a pass's drawing calls: a pass that draws
// exactly what the pass before it drew leaves the buffer as it is.
//
// Most passes of a menu, the title or the result panel repeat the one
// before to the last call. Each pass's drawing calls are logged, from its
// ClearDrawScreen on. While a pass's calls are the same as the last pass's,
// in the same order, with the same blend state, pictures and texts, they
// are only logged: the buffer still holds what they would draw. At the
// first call that differs, the calls put off are carried out in order, and
// from then on every call at once. A read of the buffer (showing it, a
// picture of it) carries them out too, unless the pass has matched every
// call of the last one: then the frame is the last one, already there.
//
// So the calls are carried out later than they were made, but in the same
// order with the same arguments and blend state, by the same code: the
// pixels are the same to the bit. What a call depends on is fixed when it
// is logged: a picture by its pixels (a picture freed carries out what is
// pending first, and forgets the log, as its memory may come back as
// another picture), a text by a copy, and the glyphs it needs found then.
// Only the lazy drawing repeats frames; the at-once drawing, which the
// lazy one is tested against, carries out every call as it comes.
#include <cstring>
#include <utility>

#include "platform/video/draw.h"
#include "platform/video/repeat_log.h"
#include "platform/video/screen.h"

namespace plat {

namespace {

constexpr int kLogCalls = 256;
constexpr size_t kLogText = 8192;

struct Log {
    DrawCall calls[kLogCalls];
    char text[kLogText];
    int count = 0;
    size_t textUsed = 0;
    bool whole = false;  // started at a ClearDrawScreen, nothing dropped
};

Log gLogs[2];
Log* gNow = &gLogs[0];   // this pass's calls
Log* gLast = &gLogs[1];  // the calls whose frame the buffer holds
// gLast is what the buffer holds: nothing was written or freed since.
bool gLastHeld = false;
// The calls of this pass so far are the first of gLast's and were put off.
bool gMatching = false;
// The calls put off are being carried out.
bool gCatchingUp = false;

bool Same(const DrawCall& a, const Log& la, const DrawCall& b, const Log& lb) {
    if (a.kind != b.kind || a.blendMode != b.blendMode || a.blendParam != b.blendParam || a.x != b.x ||
        a.y != b.y || a.right != b.right || a.bottom != b.bottom || a.color != b.color || a.flag != b.flag ||
        a.picture.pixels != b.picture.pixels || a.picture.width != b.picture.width ||
        a.picture.height != b.picture.height || a.picture.opaque != b.picture.opaque || a.textLength != b.textLength)
        return false;
    return std::memcmp(la.text + a.textOffset, lb.text + b.textOffset, a.textLength) == 0;
}

void CarryOut(const DrawCall& call, const Log& log) {
    const DrawState kept = gDraw;
    gDraw.blendMode = call.blendMode;
    gDraw.blendParam = call.blendParam;
    const char* text = log.text + call.textOffset;
    switch (call.kind) {
    case DrawCall::kClear: ClearDrawScreenNow(); break;
    case DrawCall::kGraph: DrawGraphNow(call.x, call.y, call.picture, call.flag); break;
    case DrawCall::kBox: DrawBoxNow(call.x, call.y, call.right, call.bottom, call.color, call.flag); break;
    case DrawCall::kText: DrawTextNow(call.x, call.y, text, call.color); break;
    case DrawCall::kOverlay: DrawOverlayNow(text); break;
    }
    gDraw = kept;
}

// The first `count` calls of this pass, put off, are carried out.
void CatchUp(int count) {
    gMatching = false;
    gCatchingUp = true;
    for (int i = 0; i < count; ++i) CarryOut(gNow->calls[i], *gNow);
    gCatchingUp = false;
}

// A new pass: the log of the one before becomes what the buffer holds,
// unless its calls were all put off, in which case the buffer still holds
// the frame before it (a pass that matched only part of it and was never
// read was never seen).
void StartPass() {
    if (!gMatching) {
        gLastHeld = gNow->whole;
        if (gNow->whole) std::swap(gNow, gLast);
    }
    gNow->count = 0;
    gNow->textUsed = 0;
    gNow->whole = true;
    gMatching = gLastHeld && LazyDrawingOn() && gLast->count > 0;
}

}  // namespace

bool RepeatLogDefer(DrawCall call, const char* text, size_t length) {
    if (gCatchingUp) return false;
    if (call.kind == DrawCall::kClear) StartPass();
    call.blendMode = gDraw.blendMode;
    call.blendParam = gDraw.blendParam;
    call.textOffset = 0;
    call.textLength = 0;
    Log& log = *gNow;
    if (text) {
        // With its end, for the drawing that reads it as a C string.
        if (log.textUsed + length + 1 <= kLogText) {
            call.textOffset = static_cast<uint32_t>(log.textUsed);
            call.textLength = static_cast<uint32_t>(length);
            std::memcpy(log.text + log.textUsed, text, length);
            log.text[log.textUsed + length] = 0;
            log.textUsed += length + 1;
        } else {
            log.whole = false;
        }
    }
    const int index = log.count;
    if (index < kLogCalls && log.whole) {
        log.calls[index] = call;
        log.count = index + 1;
    } else {
        log.whole = false;
    }
    if (gMatching && log.whole && index < gLast->count && Same(call, log, gLast->calls[index], *gLast)) return true;
    // The buffer holds the frame of all gLast's calls: the ones put off
    // before this are drawn for real, unless they were all of them.
    if (gMatching) {
        if (index < gLast->count) CatchUp(index);
        gMatching = false;
    }
    // From now on the buffer holds this pass's frame, not gLast's.
    gLastHeld = false;
    return false;
}

void RepeatLogSettle() {
    if (!gMatching || gCatchingUp) return;
    if (gNow->count == gLast->count) return;  // the frame repeats: it is there
    CatchUp(gNow->count);
    gLastHeld = false;
}

void RepeatLogForget() {
    RepeatLogSettle();
    gMatching = false;
    gLastHeld = false;
    gNow->whole = false;
}

}  // namespace plat
