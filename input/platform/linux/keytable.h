// macOS virtual key codes <-> Linux evdev key codes (X keycode = evdev code + 8).
#pragma once

#include <cstdint>
#include <optional>

std::optional<int> evdevForMacKey(uint16_t macCode);
std::optional<uint16_t> macKeyForEvdev(int evdevCode);
