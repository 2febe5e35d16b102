// Applications and windows: application records, the front application, the application list,
// activation and the on-screen window list.
#pragma once

#include <string>

#include "frontend/frontend.h"
#include "platform/platform.h"

// The eight-key record of one running application; never fails.
Json appRecord(const plat::RunningApp& app);
// The application ships a Chromium-family engine (Electron, CEF, Chrome, Edge, Brave).
bool isChromiumFamily(const plat::RunningApp& app);
// The last path component without its extension: /Applications/Name.app gives Name.
std::string bundleFileName(const std::string& path);
// The seven-key record of one window information dictionary; never fails.
Json windowRecord(const plat::WindowInfo& info);

// The operations' results; failures end the run through fail().
Json runFront();
Json runApps();
Json runActivate();
Json runWindows();

[[noreturn]] void opFront();
[[noreturn]] void opApps();
[[noreturn]] void opActivate();
[[noreturn]] void opWindows();
