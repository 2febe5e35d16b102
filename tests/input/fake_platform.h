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
    // A stop request arrives while the Nth event (from 1) is posted; 0: none. With stopInterrupts
    // it also cuts a wait for the desktop short, as a signal landing in a round trip does.
    int stopAtPost = 0;
    bool stopInterrupts = false;
    // finishPosting writes the keys and button the posted events left down here (a descriptor).
    int downReportFd = -1;
    // Record.
    std::vector<PostedEvent> posted;
    // What a server would hold down after the posted events: key codes in pressing order, and the
    // button number of a button-down not yet released.
    std::vector<uint16_t> serverKeys;
    std::optional<int> serverButton;
    std::vector<std::string> queries;  // names of the permission queries, in order
    std::vector<std::u16string> announced;  // texts announced before typing
    int layoutCopies = 0;
    int layoutReleases = 0;
    int finishCalls = 0;
};

// The one fake desktop of the test process; reset it in each test's set-up.
FakeDesktop& fake();
void resetFake();
// A US-like layout: letters, digits and a few symbols on their macOS key codes.
std::map<uint16_t, std::u16string> usLayout();
