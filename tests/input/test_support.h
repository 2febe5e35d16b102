// Start-up for unit tests: runs the program's start-up with the given command line and dry mode,
// on a fresh fake desktop.
#pragma once

#include <string>
#include <vector>

#include "fake_platform.h"

void startTestRun(const std::vector<std::string>& commandLine, bool dry);
