// Our own declarations of the ApplicationServices interfaces the macOS backends call (the
// accessibility trust query of HIServices), written from Apple's published reference, for
// scripts/check-macos.sh only. Like Apple's umbrella, it brings in CoreFoundation and CoreGraphics.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

extern "C" {

Boolean AXIsProcessTrusted(void);

}  // extern "C"
