// The ways of turning a surface into a JPEG that the frame benchmark compares: the program's own
// (halving in one pass, other scales by strips), strips at every scale, and two that scale the
// whole picture first. The tests check that they agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framebench {

enum class FrameVariant {
    OnePassToPlanes,      // the program's: halving averages and converts to 4:2:0 planes in one pass; other
                          // sizes as StripsToPlanes; encode the planes
    StripsToPlanes,       // scale a strip of rows, convert it to 4:2:0 planes while in the cache; encode the planes
    ScaleThenPlanes,      // scale the whole picture, convert it to planes; encode the planes
    ScaleThenEncodeBgra,  // scale the whole picture; TurboJPEG converts and downsamples as it encodes
};

// One frame of a W x H BGRA picture at w x h, made the given way: the JPEG file, or false.
bool makeFrame(FrameVariant v, const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w,
               uint32_t h, double quality, std::vector<uint8_t>* jpeg);
// TurboJPEG alone on the scaled BGRA picture the last ScaleThenEncodeBgra frame made: its JPEG size,
// or 0.
size_t encodeScaledBgraAgain(double quality);

}  // namespace framebench
