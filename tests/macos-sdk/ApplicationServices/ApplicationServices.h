// Our own declarations of the ApplicationServices interfaces the macOS backends call (the
// accessibility interface of HIServices: trust, elements, attributes, actions, boxed geometry
// values), written from Apple's published reference, for scripts/check-macos.sh only. Like Apple's
// umbrella, it brings in CoreFoundation and CoreGraphics.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <sys/types.h>

extern "C" {

Boolean AXIsProcessTrusted(void);

// Result codes: a fixed-type enumeration in C++, as the SDK declares it.
enum AXError : int32_t {
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorNoValue = -25212,
};

// ---- elements ----

typedef const struct __AXUIElement* AXUIElementRef;

CFTypeID AXUIElementGetTypeID(void);
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value);
AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);

// ---- boxed values ----

typedef const struct __AXValue* AXValueRef;

// The kinds of boxed structure (the older kAXValue...Type names are plain integer constants in
// the SDK and do not convert to this type in C++).
enum AXValueType : UInt32 {
    kAXValueTypeCGPoint = 1,
    kAXValueTypeCGSize = 2,
};

CFTypeID AXValueGetTypeID(void);
AXValueType AXValueGetType(AXValueRef value);
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

}  // extern "C"
