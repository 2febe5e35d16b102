// A recording desktop for unit tests: every request the logic makes is kept, in order, and every
// answer the desktop gives can be set by the test.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct PostedEvent {
    plat::Event event;
    std::optional<int32_t> pid;
    std::chrono::steady_clock::time_point at;
};

struct FakeDesktop {
    // Answers.
    bool axTrusted = true;
    bool screenAllowed = true;
    bool postAllowed = true;
    bool probe = true;
    bool hasEventSource = true;
    std::optional<plat::Point> pointer = plat::Point{0, 0};
    bool hasLayout = true;
    std::map<uint16_t, std::u16string> layoutKeys;  // key code -> plain output; missing = no output
    // Record.
    std::vector<PostedEvent> posted;
    std::vector<std::string> queries;  // names of the permission queries, in order
    int layoutCopies = 0;
    int layoutReleases = 0;
    int finishCalls = 0;
};

// The one fake desktop of the test process; reset it in each test's set-up.
FakeDesktop& fake();
void resetFake();
// A US-like layout: letters, digits and a few symbols on their macOS key codes.
std::map<uint16_t, std::u16string> usLayout();
