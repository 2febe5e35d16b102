// The ways the Linux backend can turn a surface into a JPEG, for bench/sim to compare; the
// program always uses the first. Not part of the platform interface.
#pragma once

namespace simp {

enum class FrameVariant {
    OnePassToPlanes,      // halving: average and convert to 4:2:0 planes in one pass (half_box.h); other
                          // sizes as StripsToPlanes; encode the planes
    StripsToPlanes,       // scale a strip of rows, convert it to 4:2:0 planes while in the cache; encode the planes
    ScaleThenPlanes,      // scale the whole picture, convert it to planes; encode the planes
    ScaleThenEncodeBgra,  // scale the whole picture; TurboJPEG converts and downsamples as it encodes
};
extern FrameVariant gFrameVariant;

}  // namespace simp
