/*
 * Appends each input send to gSent with a monotonic time, in call order. Indigo keys and buttons
 * take two steps: a builder packs the values into a heap message, then sendIndigo unpacks and
 * frees it. Touches and the dtu calls are recorded directly. Opening and orienting record nothing
 * and report failure.
 */
#include "recording_transport.h"

#include <cstdlib>
#include <cstring>

#include "bridge.h"

std::vector<Sent> gSent;

namespace {

struct Msg {
    char what[8];
    uint32_t a, b, c;
};

// The name must stay under 8 characters: strncpy adds no terminator to a longer one, and
// sendIndigo reads it as a C string.
void* msg(const char* what, uint32_t a, uint32_t b, uint32_t c) {
    auto* m = static_cast<Msg*>(std::malloc(sizeof(Msg)));
    std::strncpy(m->what, what, sizeof m->what);
    m->a = a;
    m->b = b;
    m->c = c;
    return m;
}

}  // namespace

void* recordingKeyBuilder(int32_t usage, uint32_t state) { return msg("key", static_cast<uint32_t>(usage), state, 0); }
void* recordingButtonBuilder(uint32_t code, uint32_t state, uint32_t target) {
    return msg("button", code, state, target);
}

bool openHid(std::string* message) {
    *message = "recording";
    return false;
}
bool openDtu(std::string* message) {
    *message = "recording";
    return false;
}
// Takes ownership, so a message can be sent only once; the record copies the name before the free.
void sendIndigo(void* message) {
    auto* m = static_cast<Msg*>(message);
    // The button builder's third argument must be the fixed 51.
    gSent.push_back({m->what, m->a, m->b, 0, 0, std::strcmp(m->what, "button") == 0 ? m->c : 0, simp::monotonicNs()});
    std::free(m);
}
void indigoTouch(double x, double y, uint32_t kind, uint32_t edge) {
    gSent.push_back({"indigo-touch", kind, 0, x, y, edge, simp::monotonicNs()});
}
void dtuTouch(double x, double y, uint32_t eventType, uint32_t edge) {
    gSent.push_back({"dtu-touch", eventType, 0, x, y, edge, simp::monotonicNs()});
}
// A negative usage wraps: -1 is recorded as 4294967295.
void dtuKey(int32_t usage, uint32_t state) {
    gSent.push_back({"dtu-key", static_cast<uint32_t>(usage), state, 0, 0, 0, simp::monotonicNs()});
}
void dtuButton(uint32_t usage, uint32_t state) {
    gSent.push_back({"dtu-button", usage, state, 0, 0, 0, simp::monotonicNs()});
}
bool orient(uint32_t, std::string* message) {
    *message = "PurpleWorkspacePort is not up yet";
    return false;
}
std::atomic<bool> gDtuGone{false};
bool waitForSends(uint64_t) { return true; }  // recorded sends complete as they are made
void emitReady(bool hid, const std::string& hidError) { emit(readyEvent(hid, hidError)); }
