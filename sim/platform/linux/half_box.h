// Halving a BGRA picture straight into full-range (JFIF) 4:2:0 planes in one pass: each output
// pixel is the average of its 2x2 source pixels, each chroma sample the average of its 4x4. The
// scaled picture is never written out, so the surface is read once and nothing else is touched
// at full size. Used for the frames' default scale, 0.5; other scales go through libyuv.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simp {

struct Planes420 {
    uint8_t* y;
    uint8_t* u;  // Cb
    uint8_t* v;  // Cr
    size_t yStride, cStride;
};

enum class HalfBoxKernel {
    Best,      // AVX2 where the processor has it; the same bytes as Portable
    Portable,  // plain C++
};

// Whether Best means AVX2 on this processor.
bool halfBoxHasSimd();

// uint16_t elements of scratch that halfBoxToPlanes needs for an output width of w.
size_t halfBoxScratch(uint32_t w);

// src is 2w x 2h BGRA (alpha ignored), srcStride bytes per row. An odd last chroma column or row
// averages the pixels it has.
void halfBoxToPlanes(const uint8_t* src, size_t srcStride, uint32_t w, uint32_t h, const Planes420& out,
                     uint16_t* scratch, HalfBoxKernel kernel = HalfBoxKernel::Best);

}  // namespace simp
