// Desktop health on macOS: the window server takes events synchronously and types any Unicode
// string, so there is no connection to lose, nothing to wait for and no text to drop.
#include "platform/platform.h"

namespace plat {

DesktopState desktopState() { return DesktopState::ok; }

DesktopState confirmPosted() { return DesktopState::ok; }

bool lastTextDropped() { return false; }

void stopRequestedSignal() {}

void beginExit() {}

}  // namespace plat
