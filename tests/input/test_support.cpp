/*
 * Resets the fake desktop, the stop flag and the dry-run variable, then hands startUp a writable,
 * null-terminated argv that begins with the program name.
 */
#include "test_support.h"

#include <cstdlib>

#include "frontend/frontend.h"

void startTestRun(const std::vector<std::string>& commandLine, bool dry) {
    resetFake();
    stopRequested = 0;
    fake().layoutKeys = usLayout();
    if (dry) {
        setenv("SORNEL_INPUT_DRY", "1", 1);
    } else {
        unsetenv("SORNEL_INPUT_DRY");
    }
    std::vector<std::string> copy = commandLine;
    copy.insert(copy.begin(), "sornel-input");
    std::vector<char*> ptrs;
    // Pointers are taken only after the insert above, which may move the strings.
    for (std::string& s : copy) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    startUp(static_cast<int>(copy.size()), ptrs.data());
}
