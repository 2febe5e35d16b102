// One pass from a BGRA surface to halved 4:2:0 planes. Two output rows at a time: the 2x2 channel
// sums of each row go into a small buffer that stays in the first-level cache, luma is taken from
// each sum, and chroma from the sums of the two rows. The AVX2 kernel does the same integer
// arithmetic as the plain one, so both give the same bytes; the plain one also finishes the
// columns left over at the end of a row.
#include "half_box.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SORNEL_HALF_BOX_AVX2 1
#endif

namespace simp {

namespace {

// JFIF weights. Luma is taken from 2x2 sums (4x the average) with weights scaled by 2^14, so the
// weighted sum is luma * 2^16; chroma from 4x4 sums (16x) with weights scaled by 2^13: chroma *
// 2^17. Each set sums to 2^14 or to 0, so white is 255 and greys have neutral chroma exactly.
constexpr int32_t YB = 1868, YG = 9617, YR = 4899;
constexpr int32_t UB = 4096, UG = -2714, UR = -1382;
constexpr int32_t VB = -666, VG = -3430, VR = 4096;
constexpr int Y_SHIFT = 16, C_SHIFT = 17;
constexpr int32_t Y_ROUND = 1 << (Y_SHIFT - 1);
// 128 plus a half, less one: a full-strength blue or red (chroma 255.5) rounds to 255, not 256.
constexpr int32_t C_ROUND = (128 << C_SHIFT) + (1 << (C_SHIFT - 1)) - 1;

// s[4x + c] = the sum of channel c over the 2x2 source pixels of output pixel x, from x = from.
void sumRowPortable(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t w, uint16_t* s) {
    for (uint32_t x = from; x < w; ++x)
        for (uint32_t c = 0; c < 4; ++c)
            s[4 * x + c] = static_cast<uint16_t>(a[8 * x + c] + a[8 * x + 4 + c] + b[8 * x + c] + b[8 * x + 4 + c]);
}

void lumaPortable(const uint16_t* s, uint32_t from, uint32_t w, uint8_t* y) {
    for (uint32_t x = from; x < w; ++x) {
        const uint16_t* p = s + 4 * x;
        y[x] = static_cast<uint8_t>((YB * p[0] + YG * p[1] + YR * p[2] + Y_ROUND) >> Y_SHIFT);
    }
}

// Chroma sample cx from the sums of two output rows; a last odd column counts its one pixel twice.
void chromaPortable(const uint16_t* top, const uint16_t* bottom, uint32_t from, uint32_t w, uint8_t* u,
                    uint8_t* v) {
    for (uint32_t cx = from; 2 * cx < w; ++cx) {
        uint32_t x0 = 2 * cx, x1 = std::min(x0 + 1, w - 1);
        int32_t t[3];
        for (uint32_t c = 0; c < 3; ++c)
            t[c] = top[4 * x0 + c] + top[4 * x1 + c] + bottom[4 * x0 + c] + bottom[4 * x1 + c];
        u[cx] = static_cast<uint8_t>((UB * t[0] + UG * t[1] + UR * t[2] + C_ROUND) >> C_SHIFT);
        v[cx] = static_cast<uint8_t>((VB * t[0] + VG * t[1] + VR * t[2] + C_ROUND) >> C_SHIFT);
    }
}

#ifdef SORNEL_HALF_BOX_AVX2

// Each returns how far it got; the plain kernel does the rest.

#define SORNEL_AVX2 __attribute__((target("avx2")))

SORNEL_AVX2 inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// 8 source pixels to the channel sums of their 4 pairs: the shuffle puts the same channel of
// neighbouring pixels side by side, and one multiply-add by 1 sums each pair into 16 bits.
SORNEL_AVX2 inline __m256i pairSums(const uint8_t* p) {
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                           0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(load(p), pairs), _mm256_set1_epi8(1));
}

// Also asks for the source rows of two output rows further on (`ahead` bytes): the surface comes
// from main memory, and with two rows read side by side the hardware prefetcher falls behind
// (a quarter slower, measured).
SORNEL_AVX2 uint32_t sumRowAvx2(const uint8_t* a, const uint8_t* b, uint32_t w, uint16_t* s, size_t ahead) {
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {  // 16 source pixels of each row, 8 output pixels
        const uint8_t *pa = a + 8 * x, *pb = b + 8 * x;
        _mm_prefetch(reinterpret_cast<const char*>(pa + ahead), _MM_HINT_T0);  // a line per row per step
        _mm_prefetch(reinterpret_cast<const char*>(pb + ahead), _MM_HINT_T0);
        __m256i lo = _mm256_add_epi16(pairSums(pa), pairSums(pb));
        __m256i hi = _mm256_add_epi16(pairSums(pa + 32), pairSums(pb + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + 4 * x), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + 4 * x + 16), hi);
    }
    return x;
}

// The horizontal adds below leave values in lane order; this byte shuffle, after the 64-bit
// gather of the two lanes' low halves, puts them back in picture order.
SORNEL_AVX2 inline __m128i lowHalvesInOrder(__m256i packed, __m128i order) {
    return _mm_shuffle_epi8(_mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)), order);
}

// 4 pixels' sums weighed for luma: (B, G) and (R, A) products added in pairs.
SORNEL_AVX2 inline __m256i lumaParts(const uint16_t* p) {
    return _mm256_madd_epi16(load(p), _mm256_setr_epi16(YB, YG, YR, 0, YB, YG, YR, 0, YB, YG, YR, 0, YB, YG, YR, 0));
}

SORNEL_AVX2 uint32_t lumaAvx2(const uint16_t* s, uint32_t w, uint8_t* y) {
    const __m256i round = _mm256_set1_epi32(Y_ROUND);
    const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const uint16_t* p = s + 4 * x;
        // Pixels 0 1 4 5 | 2 3 6 7, then 8 9 12 13 | 10 11 14 15.
        __m256i a = _mm256_hadd_epi32(lumaParts(p), lumaParts(p + 16));
        __m256i b = _mm256_hadd_epi32(lumaParts(p + 32), lumaParts(p + 48));
        a = _mm256_srli_epi32(_mm256_add_epi32(a, round), Y_SHIFT);
        b = _mm256_srli_epi32(_mm256_add_epi32(b, round), Y_SHIFT);
        __m256i words = _mm256_packs_epi32(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         lowHalvesInOrder(_mm256_packus_epi16(words, words), order));
    }
    return x;
}

// Two chroma samples from 4 output pixels of both rows: each lane sums its pixel pair into both
// halves, so one multiply-add weighs the first copy for Cb and the second for Cr.
SORNEL_AVX2 inline __m256i chromaParts(const uint16_t* top, const uint16_t* bottom) {
    __m256i t = _mm256_add_epi16(load(top), load(bottom));
    t = _mm256_add_epi16(t, _mm256_shuffle_epi32(t, 0x4E));
    return _mm256_madd_epi16(t, _mm256_setr_epi16(UB, UG, UR, 0, VB, VG, VR, 0, UB, UG, UR, 0, VB, VG, VR, 0));
}

SORNEL_AVX2 uint32_t chromaAvx2(const uint16_t* top, const uint16_t* bottom, uint32_t w, uint8_t* u, uint8_t* v) {
    const __m256i round = _mm256_set1_epi32(C_ROUND);
    const __m128i order = _mm_setr_epi8(0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15);
    uint32_t cx = 0;
    for (; 2 * cx + 16 <= w; cx += 8) {  // 16 output pixels, 8 chroma samples
        uint32_t i = 8 * cx;            // 4 values per pixel, 2 pixels per sample
        // Cb Cr of samples 0 2 | 1 3, then 4 6 | 5 7.
        __m256i a = _mm256_hadd_epi32(chromaParts(top + i, bottom + i), chromaParts(top + i + 16, bottom + i + 16));
        __m256i b = _mm256_hadd_epi32(chromaParts(top + i + 32, bottom + i + 32),
                                      chromaParts(top + i + 48, bottom + i + 48));
        a = _mm256_srli_epi32(_mm256_add_epi32(a, round), C_SHIFT);
        b = _mm256_srli_epi32(_mm256_add_epi32(b, round), C_SHIFT);
        __m256i words = _mm256_packs_epi32(a, b);
        __m128i uv = lowHalvesInOrder(_mm256_packus_epi16(words, words), order);  // 8 Cb, then 8 Cr
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + cx), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + cx), _mm_unpackhi_epi64(uv, uv));
    }
    return cx;
}

#undef SORNEL_AVX2

bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

struct Kernels {
    bool simd;
    size_t ahead;  // bytes from a source row to the one the AVX2 kernel asks for; 0 on the last rows
    void sumRow(const uint8_t* a, const uint8_t* b, uint32_t w, uint16_t* s) const {
        uint32_t done = 0;
#ifdef SORNEL_HALF_BOX_AVX2
        if (simd) done = sumRowAvx2(a, b, w, s, ahead);
#endif
        sumRowPortable(a, b, done, w, s);
    }
    void luma(const uint16_t* s, uint32_t w, uint8_t* y) const {
        uint32_t done = 0;
#ifdef SORNEL_HALF_BOX_AVX2
        if (simd) done = lumaAvx2(s, w, y);
#endif
        lumaPortable(s, done, w, y);
    }
    void chroma(const uint16_t* top, const uint16_t* bottom, uint32_t w, uint8_t* u, uint8_t* v) const {
        uint32_t done = 0;
#ifdef SORNEL_HALF_BOX_AVX2
        if (simd) done = chromaAvx2(top, bottom, w, u, v);
#endif
        chromaPortable(top, bottom, done, w, u, v);
    }
};

}  // namespace

bool halfBoxHasSimd() {
#ifdef SORNEL_HALF_BOX_AVX2
    static const bool has = detectAvx2();
    return has;
#else
    return false;
#endif
}

size_t halfBoxScratch(uint32_t w) { return 8 * static_cast<size_t>(w); }

void halfBoxToPlanes(const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, const Planes420& out,
                     uint16_t* scratch, HalfBoxKernel kernel) {
    const bool simd = kernel == HalfBoxKernel::Best && halfBoxHasSimd();
    uint16_t* sums[2] = {scratch, scratch + 4 * static_cast<size_t>(w)};
    for (uint32_t y = 0; y < h; y += 2) {
        uint32_t rows = std::min(2u, h - y);
        const Kernels k{simd, y + 2 + rows <= h ? 4 * srcStride : 0};
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* a = src + 2 * static_cast<size_t>(y + r) * srcStride;
            k.sumRow(a, a + srcStride, w, sums[r]);
            k.luma(sums[r], w, out.y + (y + r) * out.yStride);
        }
        // A last odd row counts twice for its chroma.
        k.chroma(sums[0], sums[rows - 1], w, out.u + y / 2 * out.cStride, out.v + y / 2 * out.cStride);
    }
}

}  // namespace simp
