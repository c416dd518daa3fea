// SPDX-License-Identifier: MIT
// blend.cpp -- the exact blend arithmetic: rows of pictures and solid
// colours blended into the screen, scalar, SSE2 and AVX2.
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
#if defined(__SSE2__)
#include <emmintrin.h>
#define PLUVIOTA_SSE2 1
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PLUVIOTA_AVX2 1
#define PLUVIOTA_AVX2_FN __attribute__((target("avx2")))
#endif

#include "platform/platform_control.h"
#include "platform/video/blend.h"
#include "platform/video/draw.h"

namespace plat {

namespace {

constexpr uint32_t kLowMask = 0x00FF00FFu;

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

}  // namespace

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

template void BlendRowAlpha<false>(uint32_t*, uint32_t*, const uint32_t*, const uint32_t* __restrict, int, uint32_t);
template void BlendRowAlpha<true>(uint32_t*, uint32_t*, const uint32_t*, const uint32_t* __restrict, int, uint32_t);
template void BlendRowPma<false>(uint32_t*, uint32_t*, const uint32_t*, const uint32_t* __restrict, int, uint32_t);
template void BlendRowPma<true>(uint32_t*, uint32_t*, const uint32_t*, const uint32_t* __restrict, int, uint32_t);
template void BlendRowConst<false>(uint32_t*, uint32_t*, const uint32_t*, const uint32_t* __restrict, int, uint32_t,
                                   uint32_t);
template void BlendRowConst<true>(uint32_t*, uint32_t*, const uint32_t*, const uint32_t* __restrict, int, uint32_t,
                                  uint32_t);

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

}  // namespace plat

using namespace plat;

PlatformSimd PlatformLimitSimd(PlatformSimd level) {
    int wanted = static_cast<int>(level);
    gSimd = wanted < 0 ? 0 : wanted < gBestSimd ? wanted : gBestSimd;
    return static_cast<PlatformSimd>(gSimd);
}

PlatformSimd PlatformBestSimd() { return static_cast<PlatformSimd>(gBestSimd); }
