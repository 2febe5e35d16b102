// The virtual SimulatorKit: the three Indigo message builders, by their real names. The messages
// use this project's own layout (all values little-endian):
//   0  u32 message size        4  u32 message kind: 1 touch, 2 button, 3 key
//   touch (160 bytes): 48 u32 target, 52 u32 kind, 56 u32 edge, 60 f64 x, 68 f64 y,
//                      76 f64 second x, 84 f64 second y (0 when none), 92 f64 width, 100 f64 height
//   button (64 bytes): 48 u32 code, 52 u32 state, 56 u32 target
//   key (64 bytes):    48 u32 usage, 52 u32 state
// Each builder returns a new malloc'ed buffer that the caller owns.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define VSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

uint8_t* message(uint32_t size, uint32_t kind) {
    auto* m = static_cast<uint8_t*>(std::calloc(1, size));
    if (!m) return nullptr;
    std::memcpy(m, &size, 4);
    std::memcpy(m + 4, &kind, 4);
    return m;
}

void put32(uint8_t* m, size_t at, uint32_t v) { std::memcpy(m + at, &v, 4); }
void putD(uint8_t* m, size_t at, double v) { std::memcpy(m + at, &v, 8); }

}  // namespace

VSIM_EXPORT void* IndigoHIDMessageForMouseNSEvent(const double* point, const double* point2, uint32_t target,
                                                  uint32_t kind, uint32_t edge, double width, double height) {
    if (!point) return nullptr;
    uint8_t* m = message(160, 1);
    if (!m) return nullptr;
    put32(m, 48, target);
    put32(m, 52, kind);
    put32(m, 56, edge);
    putD(m, 60, point[0] * width);
    putD(m, 68, point[1] * height);
    if (point2) {
        putD(m, 76, point2[0] * width);
        putD(m, 84, point2[1] * height);
    }
    putD(m, 92, width);
    putD(m, 100, height);
    return m;
}

VSIM_EXPORT void* IndigoHIDMessageForButton(uint32_t code, uint32_t state, uint32_t target) {
    uint8_t* m = message(64, 2);
    if (!m) return nullptr;
    put32(m, 48, code);
    put32(m, 52, state);
    put32(m, 56, target);
    return m;
}

#ifndef VSIM_WITHOUT_KEYBOARD_BUILDER
VSIM_EXPORT void* IndigoHIDMessageForKeyboardArbitrary(int32_t usage, uint32_t state) {
    uint8_t* m = message(64, 3);
    if (!m) return nullptr;
    put32(m, 48, static_cast<uint32_t>(usage));
    put32(m, 52, state);
    return m;
}
#endif
