// The input transports (Indigo through SimulatorKit's legacy HID client, and the device's
// digitizer service over XPC) and orientation are not in this bridge yet: opening reports so,
// input commands are then refused, and so is "orient", with the same message and no acknowledgement.
#include <cstdlib>

#include "bridge.h"

bool openHid(std::string* message) {
    *message = "the Indigo transport is not built into this bridge yet";
    return false;
}

bool openDtu(std::string* message) {
    *message = "the digitizer transport is not built into this bridge yet";
    return false;
}

// Only reachable with an open client; the message is owned by whoever sends it.
void sendIndigo(void* message) { std::free(message); }
void indigoTouch(double, double, uint32_t, uint32_t) {}
void dtuTouch(double, double, uint32_t, uint32_t) {}
void dtuKey(int32_t, uint32_t) {}
void dtuButton(uint32_t, uint32_t) {}

bool orient(uint32_t, std::string* message) {
    *message = "input is not available for this simulator";
    return false;
}
