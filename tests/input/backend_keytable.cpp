/*
 * Checks the translation between macOS virtual key codes and Linux evdev codes, by sweeping both
 * ranges for pairs that undo each other and by comparing a list of fixed pairs.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/linux/keytable.h"

TEST(KeyTable, EveryMappedCodeRoundTripsBothWays) {
    std::set<int> evdevSeen;
    int mapped = 0;
    for (int mac = 0; mac < 128; ++mac) {
        std::optional<int> evdev = evdevForMacKey(static_cast<uint16_t>(mac));
        if (!evdev) continue;
        ++mapped;
        EXPECT_TRUE(evdevSeen.insert(*evdev).second) << "evdev " << *evdev << " used twice";
        // An X keycode is the evdev code plus 8 and ends at 255, so 247 is the highest usable
        // evdev code.
        EXPECT_LE(*evdev + 8, 255) << "beyond the X keycode range: mac " << mac;
        EXPECT_EQ(macKeyForEvdev(*evdev), mac);
    }
    // Every macOS key that has a physical place on a PC keyboard is there.
    EXPECT_GE(mapped, 115);
    // Starting from the evdev side also catches a reverse entry whose Mac key maps to some other
    // code.
    for (int evdev = 0; evdev < 248; ++evdev) {
        if (std::optional<uint16_t> mac = macKeyForEvdev(evdev)) {
            EXPECT_EQ(evdevForMacKey(*mac), evdev);
        }
    }
}

TEST(KeyTable, KnownPositions) {
    struct Case {
        uint16_t mac;
        std::optional<int> evdev;
    };
    // The nullopt rows cover unmapped codes within 0 to 127 and, with 200, one beyond the swept
    // range.
    const Case cases[] = {
        {0, 30},   {6, 44},   {16, 21},  {36, 28},  {48, 15},  {49, 57},  {51, 14},  {53, 1},
        {55, 125}, {56, 42},  {58, 56},  {59, 29},  {54, 126}, {60, 54},  {61, 100}, {62, 97},
        {57, 58},  {122, 59}, {123, 105}, {126, 103}, {117, 111}, {76, 96}, {52, std::nullopt},
        {63, std::nullopt}, {127, std::nullopt}, {200, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(evdevForMacKey(c.mac), c.evdev) << c.mac;
}
