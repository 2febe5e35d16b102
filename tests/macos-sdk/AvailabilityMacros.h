// Our own stand-in for the SDK's availability macros, for scripts/check-macos.sh only: the
// deployment target the build uses (macOS 13.0) and the SDK it is written against.
#pragma once

#include <TargetConditionals.h>

#define MAC_OS_X_VERSION_10_15 101500
#define MAC_OS_VERSION_13_0 130000
#define MAC_OS_X_VERSION_MIN_REQUIRED MAC_OS_VERSION_13_0
#define MAC_OS_X_VERSION_MAX_ALLOWED MAC_OS_VERSION_13_0
