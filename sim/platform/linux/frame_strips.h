// The Linux backend's scaling by strips, for the benchmark and tests that compare it with other
// ways of making a frame. Not part of the platform interface.
#pragma once

#include <libyuv/scale.h>

#include <cstddef>
#include <cstdint>

namespace simp {

// frameScale by strips of rows at every scale, halving included (where the program halves in one
// pass); frameEncodeScaled then encodes what it made.
bool frameScaleByStrips(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w, uint32_t h);
// The filter the backend scales with: libyuv takes its 1/4 box path whenever the width shrinks
// exactly 4 times, and that path asserts unless the height does too; bilinear there, box filter
// everywhere else.
libyuv::FilterMode frameFilterFor(uint32_t W, uint32_t H, uint32_t w, uint32_t h);

}  // namespace simp
