// Reading fields of a device message at a byte offset, in the host's byte order as the bridge
// writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline uint64_t u64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

inline double f64(const std::vector<uint8_t>& b, size_t at) {
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
