// The Linux backend's frames: scaling a strip at a time gives exactly the whole picture's JPEG,
// the program's frames match TurboJPEG's own colour conversion (the old path) within JPEG noise
// at the sizes whose rounding, odd sides, strip ends and libyuv's special paths matter, and the
// one-pass halving gives the same planes with and without AVX2, each within a rounding of the
// exact averages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "../../sim/platform/sim_platform.h"
#include "frame_variants.h"
#include "half_box.h"
#include "jpeg_decode.h"

namespace {

// The average B, G, R of the BGRA pixels [x0, x1) x [y0, y1).
void areaAverage(const std::vector<uint8_t>& px, size_t stride, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                 double out[3]) {
    double sum[3] = {0, 0, 0};
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) sum[c] += px[y * stride + x * 4 + c];
    for (int c = 0; c < 3; ++c) out[c] = sum[c] / ((x1 - x0) * (y1 - y0));
}

// Bands of 64 rows and a split at a third of the width, each area its own colour; rows padded.
struct Picture {
    uint32_t W, H;
    size_t stride;
    std::vector<uint8_t> px;
    Picture(uint32_t w, uint32_t h) : W(w), H(h), stride((w * 4 + 63) / 64 * 64), px(stride * h, 0) {
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                uint8_t* p = &px[y * stride + x * 4];
                uint32_t band = y / 64, side = x < W / 3 ? 0 : 1;
                p[0] = static_cast<uint8_t>(40 + 97 * ((band + side) % 3));
                p[1] = static_cast<uint8_t>(230 - 70 * (band % 3));
                p[2] = static_cast<uint8_t>(side ? 220 : 30);
                p[3] = 255;
            }
    }
    // The average of the source area that output pixel (x, y) of a w x h picture covers.
    void expected(uint32_t w, uint32_t h, uint32_t x, uint32_t y, double out[3]) const {
        uint32_t x0 = x * W / w, x1 = std::max(x0 + 1, (x + 1) * W / w);
        uint32_t y0 = y * H / h, y1 = std::max(y0 + 1, (y + 1) * H / h);
        areaAverage(px, stride, x0, x1, y0, y1, out);
    }
};

std::vector<uint8_t> frame(framebench::FrameVariant v, const Picture& pic, uint32_t w, uint32_t h) {
    std::vector<uint8_t> jpeg;
    return framebench::makeFrame(v, pic.px.data(), pic.stride, pic.W, pic.H, w, h, 0.9, &jpeg) ? jpeg
                                                                                                : std::vector<uint8_t>();
}

}  // namespace

TEST(BackendFrames, StripsGiveTheWholePicturesPixelsAndTheOldPathsWithinJpegNoise) {
    struct Case {
        uint32_t W, H, w, h;
    } cases[] = {
        {1170, 2532, 585, 1266},  // the phone screen at the default scale: halved in one pass
        {302, 206, 151, 103},     // halved, odd sides: a last chroma column and row of one pixel
        {301, 203, 151, 102},     // odd sides, a last strip of 6 rows
        {256, 200, 256, 200},     // scale 1: converted straight from the surface
        {400, 300, 100, 75},      // a quarter both ways
        {400, 300, 100, 77},      // a quarter across only: libyuv's bilinear path
        {333, 517, 33, 52},       // scale 0.1
        {4, 4, 1, 1},
    };
    for (auto& c : cases) {
        std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " -> " + std::to_string(c.w) + "x" +
                           std::to_string(c.h);
        Picture pic(c.W, c.H);
        auto program = frame(framebench::FrameVariant::OnePassToPlanes, pic, c.w, c.h);
        auto strips = frame(framebench::FrameVariant::StripsToPlanes, pic, c.w, c.h);
        auto whole = frame(framebench::FrameVariant::ScaleThenPlanes, pic, c.w, c.h);
        auto bgra = frame(framebench::FrameVariant::ScaleThenEncodeBgra, pic, c.w, c.h);
        ASSERT_FALSE(program.empty()) << what;
        ASSERT_FALSE(strips.empty()) << what;
        // Scaling a strip at a time is the same scale: the same planes, so the same JPEG bytes.
        EXPECT_EQ(strips, whole) << what;
        // Against TurboJPEG's own conversion of the scaled picture: the same image within JPEG
        // noise (full-range colour; a studio-range or misplaced plane is far off).
        std::vector<uint8_t> a, b;
        int aw = 0, ah = 0, bw = 0, bh = 0;
        ASSERT_TRUE(simp::jpegDecode(program.data(), program.size(), &a, &aw, &ah));
        ASSERT_TRUE(simp::jpegDecode(bgra.data(), bgra.size(), &b, &bw, &bh));
        ASSERT_EQ(aw, static_cast<int>(c.w));
        ASSERT_EQ(ah, static_cast<int>(c.h));
        ASSERT_EQ(a.size(), b.size());
        double total = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (i % 4 != 3) total += std::abs(int{a[i]} - int{b[i]});
        EXPECT_LT(total / (3.0 * c.w * c.h), 2.0) << what;
        // And at the middle of the top left area, the source colour.
        uint32_t x = c.w / 6, y = std::min(c.h - 1, static_cast<uint32_t>(32.0 * c.h / c.H));
        double e[3];
        pic.expected(c.w, c.h, x, y, e);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[(y * c.w + x) * 4 + k], e[k], 12) << what << " channel " << k;
    }
}

namespace {

// Full-range (JFIF) Y, Cb, Cr of the exact average of the source pixels [x0, x1) x [y0, y1).
void exactYuv(const std::vector<uint8_t>& src, size_t stride, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
              double out[3]) {
    double bgr[3];
    areaAverage(src, stride, x0, x1, y0, y1, bgr);
    double b = bgr[0], g = bgr[1], r = bgr[2];
    out[0] = 0.299 * r + 0.587 * g + 0.114 * b;
    out[1] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
    out[2] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
}

struct Planes {
    std::vector<uint8_t> y, u, v;  // exactly sized, so that a write past a plane is caught
    Planes(uint32_t w, uint32_t h) : y(size_t{w} * h), u(size_t{(w + 1) / 2} * ((h + 1) / 2)), v(u.size()) {}
    simp::Planes420 view(uint32_t w) { return {y.data(), u.data(), v.data(), w, (w + 1) / 2}; }
};

}  // namespace

TEST(BackendFrames, HalvingInOnePassIsTheSameWithAndWithoutAvx2AndWithinARoundingOfTheExactAverages) {
    struct Case {
        uint32_t w, h;
    } cases[] = {
        {585, 1266},  // the phone screen: whole vector steps and a tail of 9 columns
        {48, 32},     // whole steps only
        {17, 5},      // one step and a column; an odd last row
        {15, 3},      // shorter than every step: the plain kernel alone
        {1, 1},
    };
    std::mt19937 rng(7);
    for (auto& c : cases) {
        std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
        size_t stride = 8 * size_t{c.w} + 12;  // rows with padding after them
        std::vector<uint8_t> src(stride * 2 * c.h);
        // Random pixels, with runs of pure black, white, blue and red: the sums' and the
        // chroma's extremes.
        const uint8_t extremes[4][4] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}};
        for (size_t i = 0; i + 4 <= src.size(); i += 4) {
            size_t run = i / 64 % 6;
            for (int k = 0; k < 4; ++k)
                src[i + k] = run < 4 ? extremes[run][k] : static_cast<uint8_t>(rng());
        }
        Planes best(c.w, c.h), plain(c.w, c.h);
        std::vector<uint16_t> scratch(simp::halfBoxScratch(c.w));
        simp::halfBoxToPlanes(src.data(), stride, c.w, c.h, best.view(c.w), scratch.data(), simp::HalfBoxKernel::Best);
        simp::halfBoxToPlanes(src.data(), stride, c.w, c.h, plain.view(c.w), scratch.data(),
                              simp::HalfBoxKernel::Portable);
        EXPECT_EQ(best.y, plain.y) << what;
        EXPECT_EQ(best.u, plain.u) << what;
        EXPECT_EQ(best.v, plain.v) << what;

        // Each value is the exact one rounded, give or take the weights' own rounding (0.02).
        double worst[3] = {0, 0, 0};
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                double e[3];
                exactYuv(src, stride, 2 * x, 2 * x + 2, 2 * y, 2 * y + 2, e);
                worst[0] = std::max(worst[0], std::abs(plain.y[y * c.w + x] - e[0]));
            }
        uint32_t cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        for (uint32_t y = 0; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                double e[3];
                exactYuv(src, stride, 4 * x, std::min(4 * x + 4, 2 * c.w), 4 * y, std::min(4 * y + 4, 2 * c.h), e);
                // A full blue's Cb and a full red's Cr are 255.5, which is clamped.
                worst[1] = std::max(worst[1], std::abs(plain.u[y * cw + x] - std::min(e[1], 255.0)));
                worst[2] = std::max(worst[2], std::abs(plain.v[y * cw + x] - std::min(e[2], 255.0)));
            }
        for (int k = 0; k < 3; ++k) EXPECT_LE(worst[k], 0.53) << what << " plane " << k;
    }
    if (!simp::halfBoxHasSimd()) GTEST_SKIP() << "no AVX2 here: both kernels were the plain one";
}
