// The Linux backend's frames: scaling a strip at a time gives exactly the whole picture's JPEG,
// and that matches TurboJPEG's own colour conversion (the old path) within JPEG noise, at the
// sizes whose rounding, odd sides, strip ends and libyuv's special paths matter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "../../sim/platform/sim_platform.h"
#include "frame_variants.h"
#include "jpeg_decode.h"

namespace {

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
        double sum[3] = {0, 0, 0};
        for (uint32_t yy = y0; yy < y1; ++yy)
            for (uint32_t xx = x0; xx < x1; ++xx)
                for (int c = 0; c < 3; ++c) sum[c] += px[yy * stride + xx * 4 + c];
        for (int c = 0; c < 3; ++c) out[c] = sum[c] / ((x1 - x0) * (y1 - y0));
    }
};

std::vector<uint8_t> frame(simp::FrameVariant v, const Picture& pic, uint32_t w, uint32_t h) {
    simp::gFrameVariant = v;
    simp::Jpeg jpeg;
    bool ok = simp::frameScale(pic.px.data(), pic.stride, pic.W, pic.H, w, h) && simp::frameEncodeScaled(0.9, 13, &jpeg);
    simp::gFrameVariant = simp::FrameVariant::StripsToPlanes;
    return ok ? std::vector<uint8_t>(jpeg.data, jpeg.data + jpeg.size) : std::vector<uint8_t>();
}

}  // namespace

TEST(BackendFrames, StripsGiveTheWholePicturesPixelsAndTheOldPathsWithinJpegNoise) {
    struct Case {
        uint32_t W, H, w, h;
    } cases[] = {
        {1170, 2532, 585, 1266},  // the phone screen at the default scale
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
        auto strips = frame(simp::FrameVariant::StripsToPlanes, pic, c.w, c.h);
        auto whole = frame(simp::FrameVariant::ScaleThenPlanes, pic, c.w, c.h);
        auto bgra = frame(simp::FrameVariant::ScaleThenEncodeBgra, pic, c.w, c.h);
        ASSERT_FALSE(strips.empty()) << what;
        // Scaling a strip at a time is the same scale: the same planes, so the same JPEG bytes.
        EXPECT_EQ(strips, whole) << what;
        // Against TurboJPEG's own conversion of the scaled picture: the same image within JPEG
        // noise (full-range colour; a studio-range or misplaced plane is far off).
        std::vector<uint8_t> a, b;
        int aw = 0, ah = 0, bw = 0, bh = 0;
        ASSERT_TRUE(simp::jpegDecode(strips.data(), strips.size(), &a, &aw, &ah));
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
