// A transport for the unit tests that records what the command loop hands to it, with the time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Sent {
    std::string what;  // "key", "button", "indigo-touch", "dtu-touch", "dtu-key", "dtu-button"
    uint32_t a = 0, b = 0;
    double x = 0, y = 0;
    uint32_t edge = 0;
    uint64_t atNs = 0;
};

extern std::vector<Sent> gSent;
// Builders standing in for SimulatorKit's; their messages come back through sendIndigo.
void* recordingKeyBuilder(int32_t usage, uint32_t state);
void* recordingButtonBuilder(uint32_t code, uint32_t state, uint32_t target);
