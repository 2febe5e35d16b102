// Decoding JPEG files to BGRA pixels, for the tests and tools that check what the bridge sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simp {

bool jpegDecode(const uint8_t* data, size_t size, std::vector<uint8_t>* bgra, int* width, int* height);

}  // namespace simp
