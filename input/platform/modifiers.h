// The macOS modifier flags (CGEventFlags) and the virtual key codes of the modifier keys (kVK_*),
// in one place: the logic sends them, and a backend of another system maps them.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr uint64_t kFlagShift = 0x20000;    // kCGEventFlagMaskShift
inline constexpr uint64_t kFlagControl = 0x40000;  // kCGEventFlagMaskControl
inline constexpr uint64_t kFlagOption = 0x80000;   // kCGEventFlagMaskAlternate
inline constexpr uint64_t kFlagCommand = 0x100000; // kCGEventFlagMaskCommand
inline constexpr uint64_t kModifierFlags = kFlagShift | kFlagControl | kFlagOption | kFlagCommand;

inline constexpr uint16_t kKeyRightCommand = 54;
inline constexpr uint16_t kKeyCommand = 55;
inline constexpr uint16_t kKeyShift = 56;
inline constexpr uint16_t kKeyOption = 58;
inline constexpr uint16_t kKeyControl = 59;
inline constexpr uint16_t kKeyRightShift = 60;
inline constexpr uint16_t kKeyRightOption = 61;
inline constexpr uint16_t kKeyRightControl = 62;
inline constexpr uint16_t kKeyFunction = 63;  // the last modifier key code

// Each flag with its left and right keys, Command first.
struct ModifierKeys {
    uint64_t flag;
    uint16_t left;
    uint16_t right;
};
inline constexpr ModifierKeys kModifierKeys[] = {{kFlagCommand, kKeyCommand, kKeyRightCommand},
                                                 {kFlagControl, kKeyControl, kKeyRightControl},
                                                 {kFlagOption, kKeyOption, kKeyRightOption},
                                                 {kFlagShift, kKeyShift, kKeyRightShift}};

}  // namespace plat
