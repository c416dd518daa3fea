// SPDX-License-Identifier: MIT
// draw.cpp -- the back buffer and its exact blend arithmetic.
//
// Every blend is src.rgb * ws + dst * wd with 8-bit weights, each product
// rounded to the nearest integer on its own (x / 255, halves up) and the sum
// saturated at 255:
//   picture alpha       a  = round(src.a * param / 255)   (255 for a box, or
//                                                           for transFlag FALSE)
//   DX_BLENDMODE_ALPHA     ws = a,     wd = 255 - a
//   DX_BLENDMODE_PMA_ALPHA ws = param, wd = 255 - a
//   DX_BLENDMODE_NOBLEND   a copy; pictures with transFlag TRUE blend as
//                          DX_BLENDMODE_ALPHA with param 255.
// Pixels are 0xAARRGGBB. Two channels travel together in one 32-bit word
// (0x00RR00BB and 0x00AA00GG), so the scalar loops stay plain uint32
// arithmetic. On x86-64 the picture and box loops take eight pixels at a
// time with AVX2 where the processor has it (chosen when the program
// starts; the build itself stays baseline x86-64) and four at a time with
// SSE2 otherwise: sixteen or eight 16-bit channels per register, which plain
// uint32 code does not vectorise into (SSE2 has no 32-bit multiply). Every
// path gives the same bits as the scalar code, which finishes the last
// pixels of each row after SSE2 and of rows too short for AVX2.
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
// A blended picture drawn straight over the base -- the water over the
// background -- is also kept composed, keyed by both pictures, the place
// and the blend: while that key holds, its rows are copied from the
// composition instead of blended again, and only the spans that other
// drawings touched in between are blended in place. A new key blends each
// row from the base into the screen; the composition is made group by
// group where a later pass first needs it. It is made by the same row
// functions, so its bits are the blend's bits.
//
// The buffer also keeps what it holds from one pass to the next. When a
// new base is set, each row notes, in groups of kScreenChangeColumns
// columns, where it holds the pass's stable layer (real, not drawn over);
// a pass that takes the same base, or the same composed layer, there finds
// those pixels already written and writes only where they differ: where
// drawings lay, in either pass. A pass of a round then writes about what
// its drops, bucket and text cover, not the whole screen; a new blend of
// the water is blended into the screen alone, and composed for later only
// in the groups a later pass needs.
//
// A display that keeps the picture it showed last (the page's canvas) is
// given only what changed since (ScreenChanges). A pass's pixels are its
// stable layer -- the base, and the composed layer over it where that was
// drawn -- and its overlay, every other drawing, noted as one span of
// columns a row. A pixel can differ from the one shown last only under
// either picture's overlay, or where their stable layers differ.
//
// A pass whose drawing calls are all the last pass's carries none of them
// out: the buffer holds its frame already (repeat_log.cpp). ScreenGeneration
// changes with anything drawn, so a display can tell a frame repeated.
//
// The buffer itself is private to this file: the only ways to it,
// BackBufferForWriting, BackBufferRect and BackBufferForReading, make what
// they hand out real first, so no other code can forget to.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define PLUVIOTA_SSE2 1
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PLUVIOTA_AVX2 1
#define PLUVIOTA_AVX2_FN __attribute__((target("avx2")))
#endif

#include "platform/video/draw.h"
#include "platform/video/pictures.h"
#include "platform/video/repeat_log.h"
#include "platform/video/screen.h"
#include "platform/video/video.h"

namespace plat {

DrawState gDraw;

namespace {

alignas(64) uint32_t gBackBuffer[kPixels];

constexpr uint32_t kLowMask = 0x00FF00FFu;
constexpr uint32_t kBlack = 0xFF000000u;

// What each row of the buffer holds.
enum RowState : uint8_t {
    kRowReal,  // the truth, all of it
    kRowBase,  // nothing of it: the row is the base's
    kRowSpan,  // the truth in [gSpanLeft, gSpanRight), the base around it
};
RowState gRows[kScreenHeight];
int16_t gSpanLeft[kScreenHeight], gSpanRight[kScreenHeight];
// The base: black when null, else an opaque 800 x 600 picture's pixels.
const uint32_t* gBase = nullptr;
// Rows not real: while 0 the buffer is wholly real.
int gLazyRows = 0;
// Off: every drawing at once, in painter's order (PlatformSetLazyDrawing).
bool gLazy = true;
// ScreenGeneration; and its value when ScreenChanges last answered.
uint64_t gGeneration = 1;
uint64_t gShownGeneration = 0;
// Tests: what the buffer holds outside the truth is overwritten with noise,
// so that a row taken for real too early cannot pass for the base.
bool gPoison = false;
uint32_t gPoisonSeed = 1;

// A blended picture composed over the base (see above).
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
CompositeKey gComposite{};
bool gCompositeValid = false;
alignas(64) uint32_t gCompositeRows[kPixels];
// The groups of kScreenChangeColumns columns of each composed row not
// composed yet, one bit a group: a new key blends into the screen alone, and
// the composition is made, group by group, where a later pass needs it.
uint64_t gHole[kScreenHeight];

// The overlay since the screen's base was last set, and the one of the
// picture last shown: the groups of kScreenChangeColumns columns each row's
// drawings touched, one bit a group.
static_assert(kScreenWidth % kScreenChangeColumns == 0 && kScreenWidth / kScreenChangeColumns <= 64,
              "a row's groups in one word");
constexpr uint64_t kAllGroups = ~uint64_t{0} >> (64 - kScreenWidth / kScreenChangeColumns);
uint64_t gOver[kScreenHeight], gShownOver[kScreenHeight];
// A stable layer: the base, and the composed layer where one was drawn.
struct Layer {
    const uint32_t* base = nullptr;
    bool composed = false;
    CompositeKey key{};
};
Layer gLayer, gShownLayer;
// False until a picture is shown, and after anything that changes the
// screen unseen (a write through the buffer, a shown picture freed).
bool gShownValid = false;

// What the buffer still holds of the passes before (see above): the groups
// of each row whose every pixel is the held layer's, noted when a new base
// is set. A pixel the new pass takes from the same base, or from the same
// composed layer, is then already there.
uint64_t gHeld[kScreenHeight];
Layer gHeldLayer;
bool gHeldValid = false;
// Whether anything was written or drawn since the base was last set: if
// not, the buffer still holds what gHeld says.
bool gWrittenSinceBase = true;
// False until a base was first set: until then the buffer holds nothing
// drawn.
bool gBufferKnown = false;
// A picture of this pass's stable layer was freed: its address may come
// back as another picture, so the buffer cannot be said to hold it.
bool gLayerFreed = false;

// The vector level the blend loops use (a PlatformSimd value), the best
// this processor has unless a test asks for less.
int BestSimd() {
#ifdef PLUVIOTA_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return static_cast<int>(PlatformSimd::kAvx2);
#endif
#ifdef PLUVIOTA_SSE2
    return static_cast<int>(PlatformSimd::kSse2);
#else
    return static_cast<int>(PlatformSimd::kScalar);
#endif
}
const int gBestSimd = BestSimd();
int gSimd = gBestSimd;

// round(x / 255) for both 16-bit halves, each x <= 65025.
inline uint32_t Div255Pair(uint32_t x) {
    x += 0x00800080u;
    return ((x + ((x >> 8) & kLowMask)) >> 8) & kLowMask;
}

inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Adds two channel pairs (each half <= 510) and saturates each half at 255.
inline uint32_t SaturatePair(uint32_t sum) {
    uint32_t over = (sum >> 8) & 0x00010001u;
    return (sum | (over * 0xFFu)) & kLowMask;
}

inline uint32_t Blend(uint32_t src, uint32_t dst, uint32_t ws, uint32_t wd) {
    uint32_t rb = SaturatePair(Div255Pair((src & kLowMask) * ws) + Div255Pair((dst & kLowMask) * wd));
    uint32_t g = SaturatePair(Div255Pair(((src >> 8) & kLowMask) * ws) +
                              Div255Pair(((dst >> 8) & kLowMask) * wd));
    return 0xFF000000u | rb | ((g & 0xFFu) << 8);
}

enum class Weights {
    kAlpha,  // ws = a, wd = 255 - a, a from each pixel's alpha
    kPma,    // ws = param, wd = 255 - a
    kConst,  // ws and wd the same for every pixel
};

#ifdef PLUVIOTA_SSE2
// round(x / 255) in each 16-bit lane as ((x + 128) * 257) >> 16: the same
// value as Div255 for every x up to 255 * 255.
inline __m128i Div255x8(__m128i x) {
    return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// Two pixels as eight 16-bit channels (b, g, r, a each): the pixel's alpha
// copied into its four lanes.
inline __m128i SpreadAlpha(__m128i px) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0xFF), 0xFF); }

template <Weights W>
inline __m128i BlendTwo(__m128i s, __m128i d, __m128i param, __m128i ws, __m128i wd) {
    if (W != Weights::kConst) {
        __m128i a = Div255x8(_mm_mullo_epi16(SpreadAlpha(s), param));
        wd = _mm_sub_epi16(_mm_set1_epi16(255), a);
        ws = W == Weights::kAlpha ? a : param;
    }
    // Each sum is at most 510; packing to bytes saturates it at 255.
    return _mm_add_epi16(Div255x8(_mm_mullo_epi16(s, ws)), Div255x8(_mm_mullo_epi16(d, wd)));
}

// Blends whole groups of four pixels of src over under from `start` into dst
// (which may be under) and, with Copy, into copy as well; returns where it
// stopped.
template <Weights W, bool Copy>
int BlendRowSse2(uint32_t* dst, uint32_t* copy, const uint32_t* under, const uint32_t* __restrict src, int start,
                 int count, uint32_t param, uint32_t ws, uint32_t wd) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32(int(0xFF000000u));
    const __m128i vparam = _mm_set1_epi16(short(param)), vws = _mm_set1_epi16(short(ws)),
                  vwd = _mm_set1_epi16(short(wd));
    // A sprite at full weight: four clear pixels give what lies under them,
    // four solid ones the picture's, as the blend would (see BlendRowAvx2).
    const bool whole = W == Weights::kAlpha && param == 255;
    int i = start;
    for (; i + 4 <= count; i += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        if (whole) {
            const int alphas = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, opaque), zero));
            if (alphas == 0xFFFF) {
                if (Copy || dst != under) {
                    const __m128i d = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i)), opaque);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), d);
                    if (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), d);
                }
                continue;
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, opaque), opaque)) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
                if (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), s);
                continue;
            }
        }
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i));
        __m128i lo = BlendTwo<W>(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), vparam, vws, vwd);
        __m128i hi = BlendTwo<W>(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), vparam, vws, vwd);
        const __m128i out = _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
        if (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), out);
    }
    return i;
}

// The box loop's groups of four: the source term is the same for every
// pixel, given as 0x00RR00BB and 0x00AA00GG.
int FillRowSse2(uint32_t* dst, const uint32_t* under, int count, uint32_t srb, uint32_t sg, uint32_t wd) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32(int(0xFF000000u));
    const __m128i term = _mm_set_epi16(0, short(srb >> 16), short(sg & 0xFF), short(srb & 0xFF), 0, short(srb >> 16),
                                       short(sg & 0xFF), short(srb & 0xFF));
    const __m128i vwd = _mm_set1_epi16(short(wd));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i));
        __m128i lo = _mm_add_epi16(term, Div255x8(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), vwd)));
        __m128i hi = _mm_add_epi16(term, Div255x8(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), vwd)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
    }
    return i;
}
#endif

#ifdef PLUVIOTA_AVX2
// The AVX2 loops keep each pixel in its 32-bit lane and split it into the
// same two channel pairs as the scalar code: 0x00RR00BB by a mask and
// 0x00AA00GG by a 16-bit shift. That saves the unpacking and packing of the
// SSE2 loops, and one multiply gives the alpha weight of eight pixels.

PLUVIOTA_AVX2_FN inline __m256i Div255x16(__m256i x) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

// Joins the two pairs back into pixels, alpha 0xFF. Each channel must be at
// most 255 by then.
PLUVIOTA_AVX2_FN inline __m256i JoinPairs(__m256i rb, __m256i ag) {
    return _mm256_or_si256(_mm256_or_si256(rb, _mm256_slli_epi16(ag, 8)), _mm256_set1_epi32(int(0xFF000000u)));
}

// Eight pixels of a picture row blended into eight of the screen.
template <Weights W>
PLUVIOTA_AVX2_FN inline __m256i BlendEight(__m256i s, __m256i d, __m256i param, __m256i ws, __m256i wd) {
    const __m256i low = _mm256_set1_epi32(int(kLowMask)), max = _mm256_set1_epi16(255);
    if (W != Weights::kConst) {
        // Byte 3 of each pixel (its alpha) into both 16-bit halves of the pixel.
        const __m256i alphaBytes = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,  //
                                                    3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
        __m256i a = Div255x16(_mm256_mullo_epi16(_mm256_shuffle_epi8(s, alphaBytes), param));
        wd = _mm256_sub_epi16(max, a);
        ws = W == Weights::kAlpha ? a : param;
    }
    __m256i rb = _mm256_add_epi16(Div255x16(_mm256_mullo_epi16(_mm256_and_si256(s, low), ws)),
                                  Div255x16(_mm256_mullo_epi16(_mm256_and_si256(d, low), wd)));
    __m256i ag = _mm256_add_epi16(Div255x16(_mm256_mullo_epi16(_mm256_srli_epi16(s, 8), ws)),
                                  Div255x16(_mm256_mullo_epi16(_mm256_srli_epi16(d, 8), wd)));
    // With ws = a and wd = 255 - a each sum stays within 255 (each term is
    // at most its weight); the premultiplied sum and an arbitrary pair of
    // weights can go over.
    if (W != Weights::kAlpha) {
        rb = _mm256_min_epu16(rb, max);
        ag = _mm256_min_epu16(ag, max);
    }
    return JoinPairs(rb, ag);
}

// Eight pixels of a picture at full weight by its own alpha (a sprite):
// where all eight are clear the blend gives the screen's pixels, where all
// are solid the picture's, and those need no arithmetic.
template <Weights W>
PLUVIOTA_AVX2_FN inline __m256i SpriteEight(__m256i s, __m256i d, __m256i param, __m256i ws, __m256i wd) {
    const __m256i top = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i alpha = _mm256_and_si256(s, top);
    if (_mm256_testz_si256(alpha, alpha)) return _mm256_or_si256(d, top);
    if (_mm256_testc_si256(alpha, top)) return s;
    return BlendEight<W>(s, d, param, ws, wd);
}

// Sixteen pixels blended by their own alphas. The result's alpha is 0xFF
// whatever the sums, so only red, green and blue are worked out: the red
// and blue pairs of each eight, the greens of all sixteen in one register
// (the first eight's in the low half of each 32-bit lane, the other eight's
// in the high half) and their sixteen alphas in one register alike. Seven
// multiplies for eight pixels instead of ten; the multiplier is what a row
// of blending waits for.
template <Weights W>
PLUVIOTA_AVX2_FN inline void BlendSixteen(__m256i s0, __m256i s1, __m256i d0, __m256i d1, __m256i param, __m256i* out0,
                                          __m256i* out1) {
    static_assert(W != Weights::kConst, "constant weights have no alphas to pack");
    const __m256i low = _mm256_set1_epi32(int(kLowMask)), max = _mm256_set1_epi16(255),
                  top = _mm256_set1_epi32(int(0xFF000000u));
    // Each 16-bit half of a lane's weight spread over the pixel's two halves.
    const __m256i firstHalf = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                                               0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i secondHalf = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,  //
                                                2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    // Byte 3 (alpha) or byte 1 (green) of each pixel into the low byte of
    // the lane's first half (first eight) or second half (other eight), and
    // back from there into byte 1.
    const __m256i alphaFirst = _mm256_setr_epi8(3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1,  //
                                                3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1);
    const __m256i alphaSecond = _mm256_setr_epi8(-1, -1, 3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1,  //
                                                 -1, -1, 3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1);
    const __m256i greenFirst = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,  //
                                                1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
    const __m256i greenSecond = _mm256_setr_epi8(-1, -1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1,  //
                                                 -1, -1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1);
    const __m256i greenBackFirst = _mm256_setr_epi8(-1, 0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1,  //
                                                    -1, 0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1);
    const __m256i greenBackSecond = _mm256_setr_epi8(-1, 2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1,  //
                                                     -1, 2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1);
    const __m256i alphas = _mm256_or_si256(_mm256_shuffle_epi8(s0, alphaFirst), _mm256_shuffle_epi8(s1, alphaSecond));
    const __m256i a = Div255x16(_mm256_mullo_epi16(alphas, param));
    const __m256i wd = _mm256_sub_epi16(max, a), ws = W == Weights::kAlpha ? a : param;
    const __m256i wd0 = _mm256_shuffle_epi8(wd, firstHalf), wd1 = _mm256_shuffle_epi8(wd, secondHalf);
    const __m256i ws0 = W == Weights::kAlpha ? _mm256_shuffle_epi8(a, firstHalf) : param;
    const __m256i ws1 = W == Weights::kAlpha ? _mm256_shuffle_epi8(a, secondHalf) : param;
    const __m256i sg = _mm256_or_si256(_mm256_shuffle_epi8(s0, greenFirst), _mm256_shuffle_epi8(s1, greenSecond));
    const __m256i dg = _mm256_or_si256(_mm256_shuffle_epi8(d0, greenFirst), _mm256_shuffle_epi8(d1, greenSecond));
    __m256i rb0 = _mm256_add_epi16(Div255x16(_mm256_mullo_epi16(_mm256_and_si256(s0, low), ws0)),
                                   Div255x16(_mm256_mullo_epi16(_mm256_and_si256(d0, low), wd0)));
    __m256i rb1 = _mm256_add_epi16(Div255x16(_mm256_mullo_epi16(_mm256_and_si256(s1, low), ws1)),
                                   Div255x16(_mm256_mullo_epi16(_mm256_and_si256(d1, low), wd1)));
    __m256i g = _mm256_add_epi16(Div255x16(_mm256_mullo_epi16(sg, ws)), Div255x16(_mm256_mullo_epi16(dg, wd)));
    // As in BlendEight: only the premultiplied sums can go over 255.
    if (W != Weights::kAlpha) {
        rb0 = _mm256_min_epu16(rb0, max);
        rb1 = _mm256_min_epu16(rb1, max);
        g = _mm256_min_epu16(g, max);
    }
    *out0 = _mm256_or_si256(_mm256_or_si256(rb0, _mm256_shuffle_epi8(g, greenBackFirst)), top);
    *out1 = _mm256_or_si256(_mm256_or_si256(rb1, _mm256_shuffle_epi8(g, greenBackSecond)), top);
}

// Blends src over under into dst and, with Copy, into copy: by sixteen
// where the weights come from the alphas, by eight otherwise and for what
// is left. A row of eight or more whose length is not a multiple of eight
// ends with one more group, the row's last eight pixels, blended from the
// screen as it was before the loop: where it overlaps the group before, it
// stores the same values again. Shorter rows are left to the scalar code.
// Returns how many pixels it did.
template <Weights W, bool Copy>
PLUVIOTA_AVX2_FN int BlendRowAvx2(uint32_t* dst, uint32_t* copy, const uint32_t* under,
                                  const uint32_t* __restrict src, int count, uint32_t param, uint32_t ws, uint32_t wd) {
    if (count < 8) return 0;
    const __m256i vparam = _mm256_set1_epi16(short(param)), vws = _mm256_set1_epi16(short(ws)),
                  vwd = _mm256_set1_epi16(short(wd));
    const int last = count - 8;
    // A sprite at full weight is mostly clear or solid pixels, and for
    // those the blend's sums are exactly the screen's pixel or the
    // picture's (ws = 0, wd = 255, or ws = 255, wd = 0).
    const bool whole = W == Weights::kAlpha && param == 255;
    auto eight = [&](__m256i s, __m256i d) PLUVIOTA_AVX2_FN {
        return whole ? SpriteEight<W>(s, d, vparam, vws, vwd) : BlendEight<W>(s, d, vparam, vws, vwd);
    };
    const __m256i lastGroup = eight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + last)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + last)));
    int i = 0;
    if constexpr (W != Weights::kConst) {
        const __m256i alphaBits = _mm256_set1_epi32(int(0xFF000000u));
        for (; i + 16 <= last; i += 16) {
            const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
            const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
            const __m256i anyAlpha = _mm256_and_si256(_mm256_or_si256(s0, s1), alphaBits);
            const __m256i allAlpha = _mm256_and_si256(_mm256_and_si256(s0, s1), alphaBits);
            __m256i out0, out1;
            if (whole && _mm256_testz_si256(anyAlpha, anyAlpha)) {
                // Clear: what lies under. In place the screen stays as it
                // is (each of its pixels has alpha 255).
                if (!Copy && dst == under) continue;
                out0 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i)), alphaBits);
                out1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i + 8)), alphaBits);
            } else if (whole && _mm256_testc_si256(allAlpha, alphaBits)) {
                out0 = s0;  // solid: the picture
                out1 = s1;
            } else {
                BlendSixteen<W>(s0, s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i + 8)), vparam, &out0,
                                &out1);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), out1);
            if (Copy) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + i), out0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + i + 8), out1);
            }
        }
    }
    for (; i < last; i += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i));
        const __m256i out = eight(s, d);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
        if (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + i), out);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + last), lastGroup);
    if (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + last), lastGroup);
    return count;
}

// Box rows: ws + wd = 255, so no sum goes over 255.
PLUVIOTA_AVX2_FN inline __m256i FillEight(__m256i d, __m256i termRb, __m256i termAg, __m256i wd) {
    const __m256i low = _mm256_set1_epi32(int(kLowMask));
    __m256i rb = _mm256_add_epi16(termRb, Div255x16(_mm256_mullo_epi16(_mm256_and_si256(d, low), wd)));
    __m256i ag = _mm256_add_epi16(termAg, Div255x16(_mm256_mullo_epi16(_mm256_srli_epi16(d, 8), wd)));
    return JoinPairs(rb, ag);
}

PLUVIOTA_AVX2_FN int FillRowAvx2(uint32_t* dst, const uint32_t* under, int count, uint32_t srb, uint32_t sg,
                                 uint32_t wd) {
    if (count < 8) return 0;
    const __m256i termRb = _mm256_set1_epi32(int(srb)), termAg = _mm256_set1_epi32(int(sg));
    const __m256i vwd = _mm256_set1_epi16(short(wd));
    // The row's last eight first, from the screen before the loop, as in BlendRowAvx2.
    const int last = count - 8;
    const __m256i lastGroup =
        FillEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + last)), termRb, termAg, vwd);
    for (int i = 0; i < last; i += 8) {
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), FillEight(d, termRb, termAg, vwd));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + last), lastGroup);
    return count;
}
#endif

// The vector part of a row at the level in use; returns how many pixels it
// did, the scalar loop does the rest.
template <Weights W, bool Copy>
inline int BlendRowVector([[maybe_unused]] uint32_t* dst, [[maybe_unused]] uint32_t* copy,
                          [[maybe_unused]] const uint32_t* under, [[maybe_unused]] const uint32_t* __restrict src,
                          [[maybe_unused]] int count, [[maybe_unused]] uint32_t param, [[maybe_unused]] uint32_t ws,
                          [[maybe_unused]] uint32_t wd) {
    int i = 0;
#ifdef PLUVIOTA_AVX2
    if (gSimd >= static_cast<int>(PlatformSimd::kAvx2))
        i = BlendRowAvx2<W, Copy>(dst, copy, under, src, count, param, ws, wd);
#endif
#ifdef PLUVIOTA_SSE2
    if (gSimd >= static_cast<int>(PlatformSimd::kSse2))
        i = BlendRowSse2<W, Copy>(dst, copy, under, src, i, count, param, ws, wd);
#endif
    return i;
}

// One row of a picture src blended over the row under into dst (under itself
// when drawing in place) and, with Copy, into copy as well. By its own
// alpha: ws from the alpha unless premultiplied, where ws is the parameter.
template <bool Copy>
void BlendRowAlpha(uint32_t* dst, uint32_t* copy, const uint32_t* under, const uint32_t* __restrict src, int count,
                   uint32_t param) {
    for (int i = BlendRowVector<Weights::kAlpha, Copy>(dst, copy, under, src, count, param, 0, 0); i < count; ++i) {
        uint32_t s = src[i];
        uint32_t a = Div255((s >> 24) * param);
        dst[i] = Blend(s, under[i], a, 255u - a);
        if (Copy) copy[i] = dst[i];
    }
}

template <bool Copy>
void BlendRowPma(uint32_t* dst, uint32_t* copy, const uint32_t* under, const uint32_t* __restrict src, int count,
                 uint32_t param) {
    for (int i = BlendRowVector<Weights::kPma, Copy>(dst, copy, under, src, count, param, 0, 0); i < count; ++i) {
        uint32_t s = src[i];
        uint32_t a = Div255((s >> 24) * param);
        dst[i] = Blend(s, under[i], param, 255u - a);
        if (Copy) copy[i] = dst[i];
    }
}

// An opaque row (or transFlag FALSE) under a blend parameter.
template <bool Copy>
void BlendRowConst(uint32_t* dst, uint32_t* copy, const uint32_t* under, const uint32_t* __restrict src, int count,
                   uint32_t ws, uint32_t wd) {
    for (int i = BlendRowVector<Weights::kConst, Copy>(dst, copy, under, src, count, 0, ws, wd); i < count; ++i) {
        dst[i] = Blend(src[i], under[i], ws, wd);
        if (Copy) copy[i] = dst[i];
    }
}

// Source weight and destination weight of a solid colour in the current mode.
bool SolidWeights(uint32_t* ws, uint32_t* wd) {
    switch (gDraw.blendMode) {
    case DX_BLENDMODE_ALPHA:
    case DX_BLENDMODE_PMA_ALPHA:
        *ws = static_cast<uint32_t>(gDraw.blendParam);
        *wd = 255u - *ws;
        return true;
    default:
        *ws = 255;
        *wd = 0;
        return false;
    }
}

// Clips a rectangle to the screen; false when nothing is left.
bool Clip(int* left, int* top, int* right, int* bottom) {
    if (*left < 0) *left = 0;
    if (*top < 0) *top = 0;
    if (*right > kScreenWidth) *right = kScreenWidth;
    if (*bottom > kScreenHeight) *bottom = kScreenHeight;
    return *left < *right && *top < *bottom;
}

void FillBlack(uint32_t* p, int count) {
    for (int i = 0; i < count; ++i) p[i] = kBlack;
}

// Copies pixels: the rows of the base, of the composition and of opaque
// pictures. Not memcpy: the compiler inlines a memcpy whose length it knows
// or can bound (a whole row, a span's part) as a string move, which on some
// processors is several times slower than this loop when source and
// destination are not aligned alike, as a picture's rows and the screen's
// are not.
void CopyPixels(uint32_t* __restrict dst, const uint32_t* __restrict src, int count) {
    int i = 0;
#ifdef PLUVIOTA_SSE2
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), b);
    }
#endif
    for (; i < count; ++i) dst[i] = src[i];
}

// The groups that columns [left, right) touch, left < right.
uint64_t Groups(int left, int right) {
    const int from = left / kScreenChangeColumns, to = (right + kScreenChangeColumns - 1) / kScreenChangeColumns;
    return (kAllGroups >> (kScreenWidth / kScreenChangeColumns - (to - from))) << from;
}

// The groups wholly inside columns [left, right).
uint64_t InnerGroups(int left, int right) {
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

// The groups of row y whose pixels the buffer holds as the base has them:
// held, with the same base, not drawn over since, and outside the held
// composed layer.
uint64_t HeldBase(int y) {
    if (!gHeldValid || gHeldLayer.base != gBase) return 0;
    uint64_t held = gHeld[y] & ~gOver[y];
    const CompositeKey& k = gHeldLayer.key;
    if (gHeldLayer.composed && y >= k.top && y < k.bottom) held &= ~Groups(k.left, k.right);
    return held;
}

// Columns [from, to) of row y as the base has them, but for the groups the
// buffer holds so already.
void FillFromBase(int y, int from, int to) {
    if (from >= to) return;
    gWrittenSinceBase = true;
    const uint64_t held = HeldBase(y);
    uint32_t* row = gBackBuffer + y * kScreenWidth;
    ForColumnsOutside(held, from, to, [&](int a, int b) {
        if (gBase) CopyPixels(row + a, gBase + y * kScreenWidth + a, b - a);
        else FillBlack(row + a, b - a);
    });
    // What was written is no longer the held layer's where that differs
    // from the base (its composed part).
    gHeld[y] &= ~(Groups(from, to) & ~held);
}

void SetRowReal(int y) {
    if (gRows[y] != kRowReal) --gLazyRows;
    gRows[y] = kRowReal;
}

// Row y now holds the truth in [left, right) and keeps what it held: a
// span grows to cover both, the base filled into what lies between.
void SetSpan(int y, int left, int right) {
    if (gRows[y] == kRowReal) return;
    if (gRows[y] == kRowSpan) {
        left = std::min<int>(left, gSpanLeft[y]);
        right = std::max<int>(right, gSpanRight[y]);
    }
    if (left == 0 && right == kScreenWidth) return SetRowReal(y);
    gRows[y] = kRowSpan;
    gSpanLeft[y] = static_cast<int16_t>(left);
    gSpanRight[y] = static_cast<int16_t>(right);
}

// Makes columns [left, right) of row y real.
void MakeReal(int y, int left, int right) {
    switch (gRows[y]) {
    case kRowReal:
        return;
    case kRowBase:
        FillFromBase(y, left, right);
        break;
    case kRowSpan: {
        const int sl = gSpanLeft[y], sr = gSpanRight[y];
        if (left >= sl && right <= sr) return;
        FillFromBase(y, std::min(left, sl), sl);
        FillFromBase(y, sr, std::max(right, sr));
        break;
    }
    }
    SetSpan(y, left, right);
}

void MaterialiseAll() {
    if (gLazyRows == 0) return;
    for (int y = 0; y < kScreenHeight; ++y) MakeReal(y, 0, kScreenWidth);
}

// A drawing over the stable layer, in the (clipped) rectangle.
void NoteOverlay(int left, int top, int right, int bottom) {
    gWrittenSinceBase = true;
    ++gGeneration;
    const uint64_t groups = Groups(left, right);
    for (int y = top; y < bottom; ++y) gOver[y] |= groups;
}

// Before a drawing that reads what is under it in the (clipped) rectangle.
void MakeRectReal(int left, int top, int right, int bottom) {
    NoteOverlay(left, top, right, bottom);
    if (gLazyRows == 0) return;
    for (int y = top; y < bottom; ++y) MakeReal(y, left, right);
}

// Before a drawing that overwrites its rectangle whatever it holds: a lazy
// row needs nothing of the base there.
void PrepareOverwrite(int left, int top, int right, int bottom) {
    NoteOverlay(left, top, right, bottom);
    if (gLazyRows == 0) return;
    for (int y = top; y < bottom; ++y) {
        if (gRows[y] == kRowSpan && (right < gSpanLeft[y] || left > gSpanRight[y])) MakeReal(y, left, right);
        else SetSpan(y, left, right);
    }
}

// Notes what the buffer holds before a new base is set: where a row is
// real and was not drawn over, the pass's stable layer. Where nothing was
// written since the last base, the buffer holds what was noted then.
// Drawing at once (the reference the lazy drawing is tested against) holds
// nothing.
void NoteHeld() {
    if (!gBufferKnown || !gLazy || gLayerFreed) {
        gBufferKnown = true;
        gLayerFreed = false;
        gHeldValid = false;
        std::memset(gHeld, 0, sizeof gHeld);
        return;
    }
    if (!gWrittenSinceBase) return;
    gHeldLayer = gLayer;
    gHeldValid = true;
    for (int y = 0; y < kScreenHeight; ++y) {
        switch (gRows[y]) {
        case kRowReal: gHeld[y] = kAllGroups & ~gOver[y]; break;
        case kRowBase: gHeld[y] = 0; break;
        case kRowSpan: gHeld[y] = InnerGroups(gSpanLeft[y], gSpanRight[y]) & ~gOver[y]; break;
        }
    }
}

// The whole screen is now the base: nothing of the buffer is needed but
// what it holds (NoteHeld).
void SetBase(const uint32_t* base) {
    NoteHeld();
    ++gGeneration;
    gWrittenSinceBase = false;
    gBase = base;
    gLayer = Layer{};
    gLayer.base = base;
    std::memset(gOver, 0, sizeof gOver);
    std::memset(gRows, kRowBase, sizeof gRows);
    gLazyRows = kScreenHeight;
    if (!gLazy) MaterialiseAll();
    if (gPoison) {
        for (int y = 0; y < kScreenHeight; ++y) {
            const uint64_t held = gHeldValid ? gHeld[y] : 0;
            ForColumnsOutside(held, 0, kScreenWidth, [&](int a, int b) {
                for (uint32_t* p = gBackBuffer + y * kScreenWidth + a; p < gBackBuffer + y * kScreenWidth + b; ++p)
                    *p = (gPoisonSeed = gPoisonSeed * 1664525u + 1013904223u) | 0xFF000000u;
            });
        }
    }
}

}  // namespace

uint32_t* BackBufferForWriting() {
    RepeatLogForget();
    // Written anywhere: the whole screen is overlay until its base is set,
    // and nothing of it is held.
    NoteOverlay(0, 0, kScreenWidth, kScreenHeight);
    MaterialiseAll();
    gHeldValid = false;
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
    if (gLazyRows != 0 && gBase == pixels) MaterialiseAll();
    if (gComposite.base == pixels || gComposite.picture == pixels) gCompositeValid = false;
    // Memory freed may come back as another picture at the same address.
    auto uses = [pixels](const Layer& layer) {
        return layer.base == pixels || (layer.composed && (layer.key.base == pixels || layer.key.picture == pixels));
    };
    if (uses(gLayer) || uses(gShownLayer)) gShownValid = false;
    if (uses(gHeldLayer)) gHeldValid = false;
    // The pass's own layer is what the next base will find held.
    if (uses(gLayer)) gLayerFreed = true;
}

const uint32_t* ScreenChanges(PlatformScreenRow rows[kScreenHeight]) {
    RepeatLogSettle();
    // Nothing drawn since (a frame repeated): nothing changed.
    const bool same = gShownValid && gShownGeneration == gGeneration;
    gShownGeneration = gGeneration;
    const bool all = !same && (!gShownValid || gLayer.base != gShownLayer.base);
    // A composed layer drawn in one picture and not the other, or another
    // one, changes its whole rectangle.
    const bool layerChanged =
        gLayer.composed != gShownLayer.composed || (gLayer.composed && !(gLayer.key == gShownLayer.key));
    for (int y = 0; y < kScreenHeight; ++y) {
        PlatformScreenRow& row = rows[y];
        row.changed = same ? 0 : all ? kAllGroups : gOver[y] | gShownOver[y];
        if (layerChanged && !all && !same) {
            for (const Layer* layer : {&gLayer, &gShownLayer})
                if (layer->composed && y >= layer->key.top && y < layer->key.bottom)
                    row.changed |= Groups(layer->key.left, layer->key.right);
        }
        row.base = gBase ? gBase + y * kScreenWidth : nullptr;
        switch (gRows[y]) {
        case kRowReal: row.realLeft = 0, row.realRight = kScreenWidth; break;
        case kRowBase: row.realLeft = row.realRight = 0; break;
        case kRowSpan: row.realLeft = gSpanLeft[y], row.realRight = gSpanRight[y]; break;
        }
    }
    std::memcpy(gShownOver, gOver, sizeof gShownOver);
    gShownLayer = gLayer;
    gShownValid = true;
    return gBackBuffer;
}

// FillSpan over the pixels at under: dst itself, or a row of the base.
void FillSpanOver(uint32_t* dst, const uint32_t* under, int count, uint32_t color) {
    color |= 0xFF000000u;
    uint32_t ws, wd;
    if (!SolidWeights(&ws, &wd)) {
        for (int i = 0; i < count; ++i) dst[i] = color;
        return;
    }
    // The source term is the same for every pixel: take it out of the loop.
    uint32_t srb = Div255Pair((color & kLowMask) * ws);
    uint32_t sg = Div255Pair(((color >> 8) & kLowMask) * ws);
    int i = 0;
#ifdef PLUVIOTA_AVX2
    if (gSimd >= static_cast<int>(PlatformSimd::kAvx2)) i = FillRowAvx2(dst, under, count, srb, sg, wd);
#endif
#ifdef PLUVIOTA_SSE2
    if (gSimd >= static_cast<int>(PlatformSimd::kSse2)) i += FillRowSse2(dst + i, under + i, count - i, srb, sg, wd);
#endif
    for (; i < count; ++i) {
        uint32_t d = under[i];
        uint32_t rb = SaturatePair(srb + Div255Pair((d & kLowMask) * wd));
        uint32_t g = SaturatePair(sg + Div255Pair(((d >> 8) & kLowMask) * wd));
        dst[i] = 0xFF000000u | rb | ((g & 0xFFu) << 8);
    }
}

void FillSpan(uint32_t* dst, int count, uint32_t color) { FillSpanOver(dst, dst, count, color); }

void FillMaskedSpan(uint32_t* dst, const uint8_t* mask, int count, uint32_t color) {
    color |= 0xFF000000u;
    uint32_t ws, wd;
    if (!SolidWeights(&ws, &wd)) {
        // Every pixel written, the uncovered ones with what they held: a
        // select the compiler turns into vector code.
        for (int i = 0; i < count; ++i) dst[i] = mask[i] ? color : dst[i];
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (mask[i]) dst[i] = Blend(color, dst[i], ws, wd);
    }
}

namespace {

// Columns [from, to) of one row of a picture drawn in a blending mode as the
// key says, over the row `under` into dst and, with Copy, into copy.
template <bool Copy>
void BlendPictureRow(const CompositeKey& k, const Picture& pic, int row, int from, int to, uint32_t* dst,
                     uint32_t* copy, const uint32_t* under) {
    const int count = to - from;
    if (count <= 0) return;
    const uint32_t* src = pic.pixels + (row - k.y) * pic.width + (from - k.x);
    if (!k.useAlpha) BlendRowConst<Copy>(dst, copy, under, src, count, k.param, 255u - k.param);
    else if (k.mode == DX_BLENDMODE_ALPHA) BlendRowAlpha<Copy>(dst, copy, under, src, count, k.param);
    else BlendRowPma<Copy>(dst, copy, under, src, count, k.param);
}

// Columns [from, to) of one row of a picture drawn as the key says over the
// row `under` (dst itself unless given) into dst.
void DrawPictureRow(const CompositeKey& k, const Picture& pic, int row, int from, int to, uint32_t* dst,
                    const uint32_t* under = nullptr) {
    const int count = to - from;
    if (count <= 0) return;
    if (!under) under = dst;
    const bool blending = k.mode == DX_BLENDMODE_ALPHA || k.mode == DX_BLENDMODE_PMA_ALPHA;
    if (blending) return BlendPictureRow<false>(k, pic, row, from, to, dst, nullptr, under);
    const uint32_t* src = pic.pixels + (row - k.y) * pic.width + (from - k.x);
    if (k.useAlpha) BlendRowAlpha<false>(dst, nullptr, under, src, count, 255);
    else if (pic.opaque) CopyPixels(dst, src, count);
    else for (int i = 0; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
}

// A black row, the base of a cleared screen.
const struct BlackRow {
    uint32_t pixels[kScreenWidth];
    BlackRow() { FillBlack(pixels, kScreenWidth); }
} gBlackRow;

// Draws columns [left, right) of row y with draw(dst, under, from, to),
// which writes columns [from, to) of the row at dst from what lies beneath,
// given at under: where the row is still the base's that is the base's own
// row, read straight from it instead of copied to the screen first, and
// the screen elsewhere. The row then holds the truth in [left, right).
template <typename Draw>
void DrawRowOver(int y, int left, int right, Draw&& draw) {
    uint32_t* screen = gBackBuffer + y * kScreenWidth;
    const uint32_t* base = gBase ? gBase + y * kScreenWidth : gBlackRow.pixels;
    switch (gRows[y]) {
    case kRowReal:
        return draw(screen + left, screen + left, left, right);
    case kRowBase:
        draw(screen + left, base + left, left, right);
        break;
    case kRowSpan: {
        const int sl = gSpanLeft[y], sr = gSpanRight[y];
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

// No row of [top, bottom) is real: the base lies under all of it but spans.
bool OverBase(int top, int bottom) {
    if (gLazyRows < bottom - top) return false;
    for (int y = top; y < bottom; ++y)
        if (gRows[y] == kRowReal) return false;
    return true;
}

// A blended picture over rows that are the base but for their spans. Each
// row is walked by groups of columns: where something was drawn this pass
// the picture is blended in place; elsewhere the row is the base's and
// takes the composition -- nothing where the buffer holds it already from
// the pass before, a copy where it is composed, a blend from the base (into
// the composition as well while the key holds) where it is not.
void DrawComposed(const CompositeKey& key, const Picture& pic) {
    const int left = key.left, right = key.right;
    if (!gLayer.composed) {
        gLayer.composed = true;
        gLayer.key = key;
        ++gGeneration;
    } else {
        NoteOverlay(left, key.top, right, key.bottom);
    }
    gWrittenSinceBase = true;
    const bool compose = !gCompositeValid || !(gComposite == key);
    gComposite = key;
    gCompositeValid = true;
    // The buffer holds this very layer where it was not drawn over since.
    const bool reuse = gHeldValid && gHeldLayer.composed && gHeldLayer.key == key;
    const uint64_t rect = Groups(left, right);
    for (int y = key.top; y < key.bottom; ++y) {
        uint32_t* screen = gBackBuffer + y * kScreenWidth;
        uint32_t* composed = gCompositeRows + y * kScreenWidth;
        const uint32_t* base = gBase + y * kScreenWidth;
        // The part of the row's span under the picture, empty for a base row.
        int sl = right, sr = right;
        if (gRows[y] == kRowSpan) {
            sl = std::max<int>(gSpanLeft[y], left);
            sr = std::min<int>(gSpanRight[y], right);
            if (sl >= sr) sl = sr = right;
        }
        if (compose) gHole[y] = rect;
        const uint64_t over = gOver[y], held = reuse ? gHeld[y] & ~over : 0;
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
            uint64_t holes = mine & gHole[y], cut = 0;
            const int first = from / kScreenChangeColumns, last = (to - 1) / kScreenChangeColumns;
            if (from > std::max(left, first * kScreenChangeColumns)) cut |= uint64_t{1} << first;
            if (to < std::min(right, (last + 1) * kScreenChangeColumns)) cut |= uint64_t{1} << last;
            cut &= holes;
            ForGroupRuns(cut, left, right, [&](int a, int b) {
                BlendPictureRow<false>(key, pic, y, a, b, composed + a, nullptr, base + a);
            });
            gHole[y] &= ~holes;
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
        if (!reuse) gHeld[y] &= ~rect;
        // What lies between an old span and the picture is the base's.
        if (gRows[y] == kRowSpan) {
            FillFromBase(y, gSpanRight[y], left);
            FillFromBase(y, right, gSpanLeft[y]);
        }
        SetSpan(y, left, right);
    }
}

}  // namespace

}  // namespace plat

using namespace plat;

unsigned int GetColor(int red, int green, int blue) {
    auto c = [](int v) { return static_cast<unsigned int>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return (c(red) << 16) | (c(green) << 8) | c(blue);
}

int SetDrawBlendMode(int blendMode, int param) {
    gDraw.blendMode = blendMode;
    gDraw.blendParam = param < 0 ? 0 : param > 255 ? 255 : param;
    return 0;
}

namespace plat {
bool gQuiet = false;
}  // namespace plat

int ClearDrawScreen() { return RepeatLogDefer(DrawCall(DrawCall::kClear)) ? 0 : ClearDrawScreenNow(); }

int DrawBox(int left, int top, int right, int bottom, unsigned int color, int fillFlag) {
    if (gQuiet) return 0;
    const DrawCall call(DrawCall::kBox, left, top, right, bottom, color, fillFlag);
    return RepeatLogDefer(call) ? 0 : DrawBoxNow(left, top, right, bottom, color, fillFlag);
}

int DrawGraph(int x, int y, int graphHandle, int transFlag) {
    Picture pic;
    if (!LookupPicture(graphHandle, &pic)) return -1;
    if (gQuiet) return 0;
    DrawCall call(DrawCall::kGraph, x, y, 0, 0, 0, transFlag);
    call.picture = pic;
    return RepeatLogDefer(call) ? 0 : DrawGraphNow(x, y, pic, transFlag);
}

namespace plat {

int ClearDrawScreenNow() {
    // Black with alpha 0xFF, 0xFF000000 in every pixel, once something needs it.
    SetBase(nullptr);
    return 0;
}

int DrawBoxNow(int left, int top, int right, int bottom, unsigned int color, int fillFlag) {
    if (!fillFlag) {
        // Outline: four one-pixel filled boxes, the corners drawn once.
        if (right - left <= 0 || bottom - top <= 0) return 0;
        DrawBoxNow(left, top, right, top + 1, color, TRUE);
        if (bottom - top > 1) DrawBoxNow(left, bottom - 1, right, bottom, color, TRUE);
        if (bottom - top > 2) {
            DrawBoxNow(left, top + 1, left + 1, bottom - 1, color, TRUE);
            if (right - left > 1) DrawBoxNow(right - 1, top + 1, right, bottom - 1, color, TRUE);
        }
        return 0;
    }
    if (!Clip(&left, &top, &right, &bottom)) return 0;
    // A box at full weight hides what was under it.
    uint32_t ws, wd;
    SolidWeights(&ws, &wd);
    if (wd == 0) {
        PrepareOverwrite(left, top, right, bottom);
        for (int y = top; y < bottom; ++y) FillSpan(gBackBuffer + y * kScreenWidth + left, right - left, color);
        return 0;
    }
    // A translucent box over rows still the base's reads the base itself.
    NoteOverlay(left, top, right, bottom);
    for (int y = top; y < bottom; ++y) {
        DrawRowOver(y, left, right, [&](uint32_t* dst, const uint32_t* under, int from, int to) {
            FillSpanOver(dst, under, to - from, color);
        });
    }
    return 0;
}

int DrawGraphNow(int x, int y, const Picture& pic, int transFlag) {
    int left = x, top = y, right = x + pic.width, bottom = y + pic.height;
    if (!Clip(&left, &top, &right, &bottom)) return 0;
    const int mode = gDraw.blendMode;
    const uint32_t param = static_cast<uint32_t>(gDraw.blendParam);
    const bool blending = mode == DX_BLENDMODE_ALPHA || mode == DX_BLENDMODE_PMA_ALPHA;
    // At parameter 0 both blends leave the screen exactly as it was.
    if (blending && param == 0) return 0;
    const bool useAlpha = transFlag && !pic.opaque;
    // An opaque picture over the whole screen is the screen's new base.
    if (!blending && pic.opaque && x == 0 && y == 0 && pic.width == kScreenWidth && pic.height == kScreenHeight) {
        SetBase(pic.pixels);
        return 0;
    }
    const CompositeKey key{gBase, pic.pixels, x, y, left, top, right, bottom, mode, param, useAlpha};
    if (gLazy && blending && gBase && OverBase(top, bottom)) {
        DrawComposed(key, pic);
        return 0;
    }
    // Without the picture's alpha a copy, or a blend at parameter 255,
    // leaves nothing of the screen beneath.
    if (!useAlpha && (!blending || param == 255)) {
        PrepareOverwrite(left, top, right, bottom);
        for (int row = top; row < bottom; ++row)
            DrawPictureRow(key, pic, row, left, right, gBackBuffer + row * kScreenWidth + left);
        return 0;
    }
    NoteOverlay(left, top, right, bottom);
    for (int row = top; row < bottom; ++row) {
        DrawRowOver(row, left, right, [&](uint32_t* dst, const uint32_t* under, int from, int to) {
            DrawPictureRow(key, pic, row, from, to, dst, under);
        });
    }
    return 0;
}

bool LazyDrawingOn() { return gLazy; }

uint64_t ScreenGeneration() { return gGeneration; }

}  // namespace plat

const uint32_t* PlatformBackBuffer() { return BackBufferForReading(); }

uint32_t* PlatformBackBufferMutable() { return BackBufferForWriting(); }

const uint32_t* PlatformScreenChanges(PlatformScreenRow* rows) { return ScreenChanges(rows); }

void PlatformSetQuiet(bool quiet) { gQuiet = quiet; }
bool PlatformQuiet() { return gQuiet; }

void PlatformBlendState(int* mode, int* param) {
    *mode = gDraw.blendMode;
    *param = gDraw.blendParam;
}

PlatformSimd PlatformLimitSimd(PlatformSimd level) {
    int wanted = static_cast<int>(level);
    gSimd = wanted < 0 ? 0 : wanted < gBestSimd ? wanted : gBestSimd;
    return static_cast<PlatformSimd>(gSimd);
}

bool PlatformSetLazyDrawing(bool lazy, bool poison) {
    RepeatLogForget();
    bool was = gLazy;
    MaterialiseAll();
    gLazy = lazy;
    gPoison = lazy && poison;
    return was;
}

PlatformSimd PlatformBestSimd() { return static_cast<PlatformSimd>(gBestSimd); }
