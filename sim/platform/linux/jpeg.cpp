// Scaling with libyuv's box filter straight from the surface memory into one small buffer, and
// JPEG encoding with one TurboJPEG handle into one output buffer that grows only when a larger
// frame needs it (never inside the encoder: TJFLAG_NOREALLOC).
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "../sim_platform.h"

namespace simp {

namespace {

tjhandle gTj = nullptr;
// Never freed: the run ends with exit() from the reader thread while a frame may still be scaling,
// so this buffer must outlive static destruction.
std::vector<uint8_t>* gScaled = new std::vector<uint8_t>;
uint32_t gScaledW = 0, gScaledH = 0;
unsigned char* gJpegBuf = nullptr;
size_t gJpegCap = 0;

}  // namespace

bool frameScale(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    size_t need = static_cast<size_t>(w) * h * 4;
    if (gScaled->size() < need) gScaled->resize(need);
    gScaledW = w;
    gScaledH = h;
    if (w == W && h == H) {
        for (uint32_t y = 0; y < H; ++y)
            std::copy_n(src + y * srcBytesPerRow, static_cast<size_t>(w) * 4, gScaled->data() + y * w * 4);
        return true;
    }
    // libyuv takes its 1/4 box path whenever the width shrinks exactly 4 times, and that path
    // asserts unless the height does too; bilinear there, box filter everywhere else.
    libyuv::FilterMode filter = (W == 4 * w && H != 4 * h) ? libyuv::kFilterBilinear : libyuv::kFilterBox;
    return libyuv::ARGBScale(src, static_cast<int>(srcBytesPerRow), static_cast<int>(W), static_cast<int>(H),
                             gScaled->data(), static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h),
                             filter) == 0;
}

bool frameEncodeScaled(double quality, size_t headroom, Jpeg* out) {
    if (!gTj) gTj = tjInitCompress();
    if (!gTj || gScaledW == 0) return false;
    size_t need = tjBufSize(static_cast<int>(gScaledW), static_cast<int>(gScaledH), TJSAMP_420) + headroom;
    if (need > gJpegCap) {
        tjFree(gJpegBuf);
        gJpegBuf = tjAlloc(static_cast<int>(need));
        gJpegCap = gJpegBuf ? need : 0;
        if (!gJpegBuf) return false;
    }
    int q = static_cast<int>(std::lround(quality * 100.0));
    q = q < 1 ? 1 : (q > 100 ? 100 : q);
    unsigned char* dst = gJpegBuf + headroom;
    unsigned long size = static_cast<unsigned long>(gJpegCap - headroom);
    if (tjCompress2(gTj, gScaled->data(), static_cast<int>(gScaledW), static_cast<int>(gScaledW * 4),
                    static_cast<int>(gScaledH), TJPF_BGRA, &dst, &size, TJSAMP_420, q, TJFLAG_NOREALLOC) != 0)
        return false;
    out->data = dst;
    out->size = size;
    return true;
}

}  // namespace simp
