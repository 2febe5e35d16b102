// Reading a sornel-sim record stream: one record at a time out of a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace records {

struct Record {
    char type = 0;                   // 'J' or 'F'
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    // Frames only: the frame header and the JPEG file.
    uint16_t width = 0, height = 0;
    uint32_t seq = 0;
    const uint8_t* jpeg = nullptr;
    size_t jpegSize = 0;
};

inline uint32_t read32be(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t read16be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// > 0: a whole record was read, that many bytes consumed; 0: incomplete, read more; -1: the
// stream is not a record stream (unknown type, or a frame shorter than its header).
inline long parseRecord(const uint8_t* data, size_t size, Record* out) {
    if (size < 1) return 0;
    if (data[0] != 'J' && data[0] != 'F') return -1;
    if (size < 5) return 0;
    uint32_t len = read32be(data + 1);
    if (size - 5 < len) return 0;
    *out = Record{};
    out->type = static_cast<char>(data[0]);
    out->payload = data + 5;
    out->length = len;
    if (out->type == 'F') {
        if (len < 8) return -1;
        out->width = read16be(out->payload);
        out->height = read16be(out->payload + 2);
        out->seq = read32be(out->payload + 4);
        out->jpeg = out->payload + 8;
        out->jpegSize = len - 8;
    }
    return static_cast<long>(5 + size_t{len});
}

}  // namespace records
