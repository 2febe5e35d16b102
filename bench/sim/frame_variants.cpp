// The frame variants of frame_variants.h: the first two through the backend itself, the whole-
// picture ones here, with their own buffers and TurboJPEG handle.
#include "frame_variants.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

#include "frame_strips.h"
#include "platform/sim_platform.h"

namespace framebench {

namespace {

// The whole-picture variants run in two steps joined by the state below: scaleWhole fills gWhole
// and records its size in gW and gH, then encode reads them, either through gPlanes or by handing
// the BGRA bytes to TurboJPEG. makeFrame picks between this pair and the backend's functions,
// while encodeScaledBgraAgain repeats the encode step alone on whatever gWhole holds. Scaling must
// therefore come before encoding, and calls must not overlap on different threads.
tjhandle gTj = nullptr;
std::vector<uint8_t> gWhole;   // the scaled BGRA picture
std::vector<uint8_t> gPlanes;  // Y, U, V
uint32_t gW = 0, gH = 0;
// One output buffer kept from frame to frame, as the program keeps its own: the encoder never
// allocates (TJFLAG_NOREALLOC), so the timings compare encoding and nothing else.
unsigned char* gOut = nullptr;
unsigned long gOutCap = 0;

// Rounds up, so an odd side keeps a chroma sample for its last column or row: 585 gives 293.
uint32_t half(uint32_t v) { return (v + 1) / 2; }

// Rounding matters because 0.29 * 100 falls just below 29 in floating point and a plain cast would
// give 28; the clamp keeps the result in TurboJPEG's range of 1 to 100.
int tjQuality(double quality) { return std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100); }

bool scaleWhole(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    gW = w;
    gH = h;
    gWhole.resize(static_cast<size_t>(w) * h * 4);
    // At equal size the rows are copied one by one, since source rows may carry padding while
    // gWhole is packed at w * 4 bytes.
    if (w == W && h == H) {
        for (uint32_t y = 0; y < H; ++y)
            std::copy_n(src + y * srcBytesPerRow, static_cast<size_t>(w) * 4, gWhole.data() + static_cast<size_t>(y) * w * 4);
        return true;
    }
    return libyuv::ARGBScale(src, static_cast<int>(srcBytesPerRow), static_cast<int>(W), static_cast<int>(H),
                             gWhole.data(), static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h),
                             simp::frameFilterFor(W, H, w, h)) == 0;
}

bool encode(bool planes, double quality, std::vector<uint8_t>* jpeg) {
    if (!gTj) gTj = tjInitCompress();
    if (!gTj) return false;
    // This is the worst-case JPEG size; with reallocation forbidden, a smaller buffer could make
    // the encoder fail.
    unsigned long need = tjBufSize(static_cast<int>(gW), static_cast<int>(gH), TJSAMP_420);
    if (need > gOutCap) {
        tjFree(gOut);
        gOut = tjAlloc(static_cast<int>(need));
        gOutCap = gOut ? need : 0;
        if (!gOut) return false;
    }
    unsigned char* out = gOut;
    // Goes in as the buffer's capacity and comes back as the length of the JPEG.
    unsigned long size = gOutCap;
    int w = static_cast<int>(gW), h = static_cast<int>(gH), q = tjQuality(quality);
    int failed;
    if (planes) {
        size_t cw = half(gW), ch = half(gH);
        // For 585x1266 this is 740610 bytes of Y plus two chroma planes of 293x633, 185469 bytes
        // each.
        gPlanes.resize(static_cast<size_t>(gW) * gH + 2 * cw * ch);
        uint8_t* y = gPlanes.data();
        uint8_t* u = y + static_cast<size_t>(gW) * gH;
        uint8_t* v = u + cw * ch;
        // J420 is the full-range form of YUV that JPEG expects; I420's limited range would shift
        // the colours.
        if (libyuv::ARGBToJ420(gWhole.data(), w * 4, y, w, u, static_cast<int>(cw), v, static_cast<int>(cw), w, h) != 0)
            return false;
        const unsigned char* p[3] = {y, u, v};
        int strides[3] = {w, static_cast<int>(cw), static_cast<int>(cw)};
        failed = tjCompressFromYUVPlanes(gTj, p, w, strides, h, TJSAMP_420, &out, &size, q, TJFLAG_NOREALLOC);
    } else {
        failed = tjCompress2(gTj, gWhole.data(), w, w * 4, h, TJPF_BGRA, &out, &size, TJSAMP_420, q, TJFLAG_NOREALLOC);
    }
    if (!failed && jpeg) jpeg->assign(out, out + size);
    return !failed;
}

}  // namespace

bool makeFrame(FrameVariant v, const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w,
               uint32_t h, double quality, std::vector<uint8_t>* jpeg) {
    if (v == FrameVariant::OnePassToPlanes || v == FrameVariant::StripsToPlanes) {
        bool scaled = v == FrameVariant::OnePassToPlanes ? simp::frameScale(src, srcBytesPerRow, W, H, w, h)
                                                         : simp::frameScaleByStrips(src, srcBytesPerRow, W, H, w, h);
        simp::Jpeg j;
        if (!scaled || !simp::frameEncodeScaled(quality, 13, &j)) return false;
        jpeg->assign(j.data, j.data + j.size);
        return true;
    }
    // A failed scale skips the encode, so a stale or partly written picture is never returned as a
    // frame.
    return scaleWhole(src, srcBytesPerRow, W, H, w, h) && encode(v == FrameVariant::ScaleThenPlanes, quality, jpeg);
}

size_t encodeScaledBgraAgain(double quality) {
    static std::vector<uint8_t> jpeg;  // kept: the copy out costs the same every time
    // gW stays 0 until a whole-picture variant has run, so an early call returns 0, as does a
    // failed encode.
    return gW != 0 && encode(false, quality, &jpeg) ? jpeg.size() : 0;
}

}  // namespace framebench
