// Our own declarations of the Carbon interfaces the macOS backends call (Text Input Sources,
// Unicode key translation, the keyboard type), written from Apple's published reference, for
// scripts/check-macos.sh only. Like Apple's umbrella, it brings in ApplicationServices, and with
// the Carbon Event Manager's event kinds it puts names in the global namespace that a backend's
// own names must not clash with.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

extern "C" {

typedef struct __TISInputSource* TISInputSourceRef;
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void);
void* TISGetInputSourceProperty(TISInputSourceRef inputSource, CFStringRef propertyKey);

struct UCKeyboardLayout;
typedef struct UCKeyboardLayout UCKeyboardLayout;
enum {
    kUCKeyActionDown = 0,
    kUCKeyActionUp = 1,
    kUCKeyActionAutoKey = 2,
    kUCKeyActionDisplay = 3,
};
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode, UInt16 keyAction,
                        UInt32 modifierKeyState, UInt32 keyboardType, OptionBits keyTranslateOptions,
                        UInt32* deadKeyState, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]);
UInt8 LMGetKbdType(void);

// Carbon Event Manager: the kinds of event of the mouse class, unscoped enumerators.
enum {
    kEventMouseDown = 1,
    kEventMouseUp = 2,
    kEventMouseMoved = 5,
    kEventMouseDragged = 6,
    kEventMouseEntered = 8,
    kEventMouseExited = 9,
    kEventMouseWheelMoved = 10,
    kEventMouseScroll = 11,
};

}  // extern "C"
