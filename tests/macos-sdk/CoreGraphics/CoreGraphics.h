// Our own declarations of the CoreGraphics interfaces the macOS backends call (Quartz Event
// Services, bitmap contexts, images, colour spaces, data providers and consumers, Quartz Window
// Services), written from Apple's published reference, for scripts/check-macos.sh only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <sys/types.h>

extern "C" {

typedef double CGFloat;
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
    CGFloat width;
    CGFloat height;
};
typedef struct CGSize CGSize;
struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef struct CGRect CGRect;
static inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
// Takes an origin and a size, not two corners: (10, 20, 30, 40) reaches to x 40 and y 60.
static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}

// ---- Quartz Event Services ----

typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef uint16_t CGKeyCode;

// The private state is -1, so the underlying type has to be signed.
enum CGEventSourceStateID : int32_t {
    kCGEventSourceStatePrivate = -1,
    kCGEventSourceStateCombinedSessionState = 0,
    kCGEventSourceStateHIDSystemState = 1,
};
// Left and right buttons have their own down, up and dragged types; further buttons share the
// Other types and are told apart by kCGMouseEventButtonNumber.
enum CGEventType : uint32_t {
    kCGEventNull = 0,
    kCGEventLeftMouseDown = 1,
    kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3,
    kCGEventRightMouseUp = 4,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventRightMouseDragged = 7,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    // Pressing or releasing a modifier key arrives as this type instead of key down or key up.
    kCGEventFlagsChanged = 12,
    kCGEventScrollWheel = 22,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
    kCGEventOtherMouseDragged = 27,
};
enum CGMouseButton : uint32_t {
    kCGMouseButtonLeft = 0,
    kCGMouseButtonRight = 1,
    kCGMouseButtonCenter = 2,
};
enum CGScrollEventUnit : uint32_t {
    kCGScrollEventUnitPixel = 0,
    kCGScrollEventUnitLine = 1,
};
// A plain integer, so that masks joined with | still convert to it in C++. Shift, Control and
// Command together are 0x20000 + 0x40000 + 0x100000 = 0x160000, or 1441792.
typedef uint64_t CGEventFlags;
enum : uint64_t {
    kCGEventFlagMaskShift = 0x00020000,
    kCGEventFlagMaskControl = 0x00040000,
    kCGEventFlagMaskAlternate = 0x00080000,
    kCGEventFlagMaskCommand = 0x00100000,
};
enum CGEventField : uint32_t {
    kCGMouseEventNumber = 0,
    // Counts the clicks in a series: the second press of a double click carries 2.
    kCGMouseEventClickState = 1,
    // Pressure is a fraction, so it is set with CGEventSetDoubleValueField; the click state and
    // button number take the integer setter.
    kCGMouseEventPressure = 2,
    kCGMouseEventButtonNumber = 3,
    kCGMouseEventSubtype = 7,
    kCGKeyboardEventKeycode = 9,
    kCGTabletEventPointPressure = 19,
};
enum CGEventTapLocation : uint32_t {
    kCGHIDEventTap = 0,
    kCGSessionEventTap = 1,
    kCGAnnotatedSessionEventTap = 2,
};

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
CGEventRef CGEventCreate(CGEventSourceRef source);
// One event is one transition, so a keystroke takes two: keyDown true, then false for the same
// key.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
// mouseButton matters only for the Other mouse types; for left and right the type already names
// the button.
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton);
// wheelCount says how many of the wheel values are used; wheel1 is the vertical axis and wheel2
// the horizontal.
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, uint32_t wheelCount,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3);
// Global display coordinates with the origin at the top left, y growing downwards. An event fresh
// from CGEventCreate carries the current pointer position.
CGPoint CGEventGetLocation(CGEventRef event);
// Replaces the event's whole flag set rather than adding to it, so pass all the modifiers that
// should apply.
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
void CGEventSetDoubleValueField(CGEventRef event, CGEventField field, double value);
// stringLength counts UTF-16 units, so a character beyond U+FFFF needs 2 and its surrogates must
// stay together.
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString);
// Posting does not take over the event: the caller still releases it.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
void CGEventPostToPid(pid_t pid, CGEventRef event);
// Only reports whether access is granted; it does not prompt the user.
bool CGPreflightScreenCaptureAccess(void);
bool CGPreflightPostEventAccess(void);

// ---- Colour spaces, data providers and consumers, images, bitmap contexts ----

typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGDataProvider* CGDataProviderRef;
typedef struct CGDataConsumer* CGDataConsumerRef;
typedef struct CGImage* CGImageRef;
typedef struct CGContext* CGContextRef;

extern const CFStringRef kCGColorSpaceSRGB;
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
void CGColorSpaceRelease(CGColorSpaceRef space);

// Runs once the provider no longer needs the data. Until then the bytes must stay valid and
// unchanged, even if the caller has released its own reference.
typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData);
void CGDataProviderRelease(CGDataProviderRef provider);

// Returns how many bytes were taken; fewer than count signals a failure to the writer.
typedef size_t (*CGDataConsumerPutBytesCallback)(void* info, const void* buffer, size_t count);
typedef void (*CGDataConsumerReleaseInfoCallback)(void* info);
struct CGDataConsumerCallbacks {
    CGDataConsumerPutBytesCallback putBytes;
    CGDataConsumerReleaseInfoCallback releaseConsumer;
};
typedef struct CGDataConsumerCallbacks CGDataConsumerCallbacks;
CGDataConsumerRef CGDataConsumerCreate(void* info, const CGDataConsumerCallbacks* cbks);
void CGDataConsumerRelease(CGDataConsumerRef consumer);

// First and Last place the alpha within the pixel; premultiplied means the colour components are
// already scaled by it. The Skip forms keep the padding byte but ignore it.
enum CGImageAlphaInfo : uint32_t {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
};
// Alpha placement and byte order share one integer, split by the two masks below:
// kCGImageAlphaPremultipliedFirst with kCGBitmapByteOrder32Little is 2 + 0x2000 = 0x2002, which
// lies in memory as B, G, R, A.
typedef uint32_t CGBitmapInfo;
enum : uint32_t {
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapByteOrderMask = 0x7000,
    kCGBitmapByteOrderDefault = (0 << 12),
    kCGBitmapByteOrder16Little = (1 << 12),
    kCGBitmapByteOrder32Little = (2 << 12),
    kCGBitmapByteOrder16Big = (3 << 12),
    kCGBitmapByteOrder32Big = (4 << 12),
};
enum CGColorRenderingIntent : int32_t {
    kCGRenderingIntentDefault = 0,
    kCGRenderingIntentAbsoluteColorimetric = 1,
    kCGRenderingIntentRelativeColorimetric = 2,
    kCGRenderingIntentPerceptual = 3,
    kCGRenderingIntentSaturation = 4,
};
// The values do not rise with quality: High is 3 and Medium is 4, so never compare them by size.
enum CGInterpolationQuality : int32_t {
    kCGInterpolationDefault = 0,
    kCGInterpolationNone = 1,
    kCGInterpolationLow = 2,
    kCGInterpolationMedium = 4,
    kCGInterpolationHigh = 3,
};

// bytesPerRow must cover a full row: 100 pixels of 32 bits need at least 400 bytes.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                         CGColorSpaceRef space, CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                         const CGFloat* decode, bool shouldInterpolate, CGColorRenderingIntent intent);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);

// With null data the context allocates its own memory; otherwise the caller's buffer must hold
// bytesPerRow * height bytes and outlive the context.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo);
// The image is a snapshot: drawing in the context afterwards does not change it. The caller
// releases it.
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality);
// Scales the image to fill rect; a bitmap context has its origin at the bottom left unless it is
// transformed.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
void CGContextRelease(CGContextRef c);

// ---- Quartz Window Services ----

typedef uint32_t CGWindowID;
// An options type: a plain integer in C++, as the SDK's option macro makes it.
typedef uint32_t CGWindowListOption;
enum : uint32_t {
    kCGWindowListOptionOnScreenOnly = (1 << 0),
    kCGWindowListExcludeDesktopElements = (1 << 4),
};

// Keys of a window's information dictionary.
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowOwnerName;
extern const CFStringRef kCGWindowLayer;
// The value is itself a dictionary describing the rectangle, not a CGRect.
extern const CFStringRef kCGWindowBounds;

// The caller releases the array, which holds one dictionary per window. It can be null, for
// example outside a window server session.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);

}  // extern "C"
