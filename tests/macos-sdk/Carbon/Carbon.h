// Our own declarations of the Carbon interfaces the macOS backends call (Text Input Sources,
// Unicode key translation, the keyboard type), written from Apple's published reference, for
// scripts/check-macos.sh only. Like Apple's umbrella, it brings in ApplicationServices.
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

}  // extern "C"
