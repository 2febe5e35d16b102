// The virtual SimulatorKit: the three Indigo message builders, by their real names. The messages
// use this project's own layout (all values little-endian):
//   0  u32 message size        4  u32 message kind: 1 touch, 2 button, 3 key
//   touch (160 bytes): 48 u32 target, 52 u32 kind, 56 u32 edge, 60 f64 x, 68 f64 y,
//                      76 f64 second x, 84 f64 second y (0 when none), 92 f64 width, 100 f64 height
//   button (64 bytes): 48 u32 code, 52 u32 state, 56 u32 target
//   key (64 bytes):    48 u32 usage, 52 u32 state
// Each builder returns a new buffer of vsim_message_alloc that the caller owns.
//
// Also the legacy HID client: it hands each message to its device (in the virtual CoreSimulator)
// and frees it.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vsim_api.h"

#define VSIM_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// The class under its Swift name and under its mangled run-time name.
__attribute__((visibility("default"))) int vsim_class_SimDeviceLegacyHIDClient_swift __asm__(
    "vsim_class_SimulatorKit.SimDeviceLegacyHIDClient") = 1;
__attribute__((visibility("default"))) int vsim_class__TtC12SimulatorKit24SimDeviceLegacyHIDClient = 1;
}

namespace {

// Each buffer is preceded by its size, so the client knows how much it was given.
constexpr size_t kPrefix = 16;

}  // namespace

VSIM_EXPORT void* vsim_message_alloc(size_t size) {
    auto* p = static_cast<uint8_t*>(std::calloc(1, size + kPrefix));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    return p + kPrefix;
}

VSIM_EXPORT void vsim_message_free(void* message) {
    if (message) std::free(static_cast<uint8_t*>(message) - kPrefix);
}

VSIM_EXPORT size_t vsim_message_size(const void* message) {
    size_t size = 0;
    if (message) std::memcpy(&size, static_cast<const uint8_t*>(message) - kPrefix, sizeof size);
    return size;
}

namespace {

struct Client {
    void* device;
};

template <class F>
F coreSimulator(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

VSIM_EXPORT void* vsim_hid_client_create(void* device, char* err, size_t errLen) {
    auto open = coreSimulator<decltype(&vsim_device_hid_open)>("vsim_device_hid_open");
    if (!open) {
        if (err && errLen) std::snprintf(err, errLen, "%s", "CoreSimulator is not loaded");
        return nullptr;
    }
    if (open(device, err, errLen) != 0) return nullptr;
    return new Client{device};
}

VSIM_EXPORT int vsim_hid_client_send(void* client, void* message, void* ctx, vsim_hid_done done, char* err,
                                     size_t errLen) {
    if (!message || !client) {
        if (err && errLen) std::snprintf(err, errLen, "%s", message ? "no client" : "message must not be NULL");
        return -1;
    }
    auto receive = coreSimulator<decltype(&vsim_device_hid_receive)>("vsim_device_hid_receive");
    char error[1024] = "";
    int rc = receive ? receive(static_cast<Client*>(client)->device, static_cast<const uint8_t*>(message),
                               vsim_message_size(message), error, sizeof error)
                     : -1;
    if (!receive) std::snprintf(error, sizeof error, "%s", "CoreSimulator is not loaded");
    vsim_message_free(message);
    done(ctx, rc == 0 ? nullptr : error);
    return 0;
}

namespace {

uint8_t* message(uint32_t size, uint32_t kind) {
    auto* m = static_cast<uint8_t*>(vsim_message_alloc(size));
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

VSIM_EXPORT void* IndigoHIDMessageForKeyboardArbitrary(int32_t usage, uint32_t state) {
    uint8_t* m = message(64, 3);
    if (!m) return nullptr;
    put32(m, 48, static_cast<uint32_t>(usage));
    put32(m, 52, state);
    return m;
}
