// The running applications and windows of the recording desktop.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct FakeApps {
    std::vector<plat::RunningApp> running;  // in the platform's order
    std::optional<int32_t> frontPid;        // the frontmost one, when any
    int queries = 0;                        // lookups made, of any kind

    // Requests, in order: "unhide <pid>", "activate <pid> <options>".
    std::vector<std::string> requests;
    bool activateAnswer = true;
    bool systemIs14 = true;               // what the OS version test answers for 14.0
    std::map<std::string, std::vector<std::string>> folders;  // path -> entry names
    // The window server's answer; absent = NULL.
    std::optional<std::vector<std::optional<plat::WindowInfo>>> windowList =
        std::vector<std::optional<plat::WindowInfo>>{};
    std::vector<uint32_t> windowListOptions;  // the option of each window-list query
    std::vector<std::string> localChromiumBundles;  // this desktop's own Chromium identifiers
    std::vector<std::string> localChromiumExecutables;  // and its browsers' executable names
};

// Reset together with the rest of the fake desktop by resetFake().
FakeApps& fakeApps();
