// Frames: the surface becomes full-range 4:2:0 planes, which TurboJPEG compresses as they are,
// skipping its own colour conversion and chroma downsampling. At the default scale, a half, one
// pass averages and converts (half_box.h); at other scales libyuv scales a strip of rows at a time
// and each strip, still in the cache, is converted. The scaled picture never exists in memory as
// a whole. One TurboJPEG handle, one output buffer that grows only when a
// larger frame needs it (never inside the encoder: TJFLAG_NOREALLOC). bench/sim compares this
// with other ways of doing it.
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "../sim_platform.h"
#include "frame_strips.h"
#include "half_box.h"

namespace simp {

namespace {

// Rows scaled and converted at a time: even (chroma rows take two), and small enough that the
// strip stays in the cache (585 pixels wide: 37 KiB).
constexpr uint32_t STRIP_ROWS = 16;

tjhandle gTj = nullptr;
// Never freed: the run ends with exit() from the reader thread while a frame may still be scaling,
// so these buffers must outlive static destruction.
std::vector<uint8_t>* gPlanes = new std::vector<uint8_t>;   // Y, then U, then V
std::vector<uint8_t>* gScaled = new std::vector<uint8_t>;   // BGRA: a strip
std::vector<uint16_t>* gSums = new std::vector<uint16_t>;   // the one-pass halving's row sums
uint32_t gScaledW = 0, gScaledH = 0;
unsigned char* gJpegBuf = nullptr;
size_t gJpegCap = 0;

uint32_t half(uint32_t v) { return (v + 1) / 2; }

uint8_t* planeY() { return gPlanes->data(); }
uint8_t* planeU() { return planeY() + static_cast<size_t>(gScaledW) * gScaledH; }
uint8_t* planeV() { return planeU() + static_cast<size_t>(half(gScaledW)) * half(gScaledH); }

template <typename T>
void grow(std::vector<T>* v, size_t n) {
    if (v->size() < n) v->resize(n);
}

bool toPlanes(const uint8_t* bgra, size_t stride, uint32_t row, uint32_t rows) {
    size_t cw = half(gScaledW);
    return libyuv::ARGBToJ420(bgra, static_cast<int>(stride), planeY() + row * gScaledW, static_cast<int>(gScaledW),
                              planeU() + row / 2 * cw, static_cast<int>(cw), planeV() + row / 2 * cw,
                              static_cast<int>(cw), static_cast<int>(gScaledW), static_cast<int>(rows)) == 0;
}

bool scaleStrips(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H) {
    uint32_t w = gScaledW, h = gScaledH;
    if (w == W && h == H) return toPlanes(src, srcBytesPerRow, 0, h);  // nothing to scale
    size_t stride = static_cast<size_t>(w) * 4;
    grow(gScaled, stride * STRIP_ROWS);
    libyuv::FilterMode filter = frameFilterFor(W, H, w, h);
    for (uint32_t row = 0; row < h; row += STRIP_ROWS) {
        uint32_t rows = std::min(STRIP_ROWS, h - row);
        // The clipped scale writes rows [row, row + rows) of a w x h picture at their place in
        // it; the picture's origin is put so that those rows land in the strip buffer.
        auto origin = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(gScaled->data()) - row * stride);
        if (libyuv::ARGBScaleClip(src, static_cast<int>(srcBytesPerRow), static_cast<int>(W), static_cast<int>(H),
                                  origin, static_cast<int>(stride), static_cast<int>(w), static_cast<int>(h), 0,
                                  static_cast<int>(row), static_cast<int>(w), static_cast<int>(rows), filter) != 0)
            return false;
        if (!toPlanes(gScaled->data(), stride, row, rows)) return false;
    }
    return true;
}

bool outputRoom(size_t headroom) {
    size_t need = tjBufSize(static_cast<int>(gScaledW), static_cast<int>(gScaledH), TJSAMP_420) + headroom;
    if (need <= gJpegCap) return true;
    tjFree(gJpegBuf);
    gJpegBuf = tjAlloc(static_cast<int>(need));
    gJpegCap = gJpegBuf ? need : 0;
    return gJpegBuf != nullptr;
}

}  // namespace

libyuv::FilterMode frameFilterFor(uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    return (W == 4 * w && H != 4 * h) ? libyuv::kFilterBilinear : libyuv::kFilterBox;
}

bool frameScaleByStrips(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    gScaledW = w;
    gScaledH = h;
    grow(gPlanes, static_cast<size_t>(w) * h + 2 * static_cast<size_t>(half(w)) * half(h));
    return scaleStrips(src, srcBytesPerRow, W, H);
}

bool frameScale(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    // Without AVX2 the one pass is plain C++, slower than libyuv's own vector code.
    if (W == 2 * w && H == 2 * h && halfBoxHasSimd()) {
        gScaledW = w;
        gScaledH = h;
        grow(gPlanes, static_cast<size_t>(w) * h + 2 * static_cast<size_t>(half(w)) * half(h));
        grow(gSums, halfBoxScratch(w));
        halfBoxToPlanes(src, srcBytesPerRow, w, h, {planeY(), planeU(), planeV(), w, half(w)}, gSums->data());
        return true;
    }
    return frameScaleByStrips(src, srcBytesPerRow, W, H, w, h);
}

bool frameEncodeScaled(double quality, size_t headroom, Jpeg* out) {
    if (!gTj) gTj = tjInitCompress();
    if (!gTj || gScaledW == 0 || !outputRoom(headroom)) return false;
    int q = static_cast<int>(std::lround(quality * 100.0));
    q = q < 1 ? 1 : (q > 100 ? 100 : q);
    unsigned char* dst = gJpegBuf + headroom;
    unsigned long size = static_cast<unsigned long>(gJpegCap - headroom);
    int w = static_cast<int>(gScaledW), h = static_cast<int>(gScaledH);
    const unsigned char* planes[3] = {planeY(), planeU(), planeV()};
    int strides[3] = {w, static_cast<int>(half(gScaledW)), static_cast<int>(half(gScaledW))};
    if (tjCompressFromYUVPlanes(gTj, planes, w, strides, h, TJSAMP_420, &dst, &size, q, TJFLAG_NOREALLOC) != 0)
        return false;
    out->data = dst;
    out->size = size;
    return true;
}

}  // namespace simp
