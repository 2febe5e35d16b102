// The current keyboard layout through Text Input Sources and UCKeyTranslate.
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>

#include "platform/platform.h"

// Fetches the current keyboard layout and finds which characters a key code types in it.
// copyCurrentKeyboardLayout gives the caller an object that owns the input source, translateKey
// reads its table, and releaseKeyboardLayout ends both, so no translation may follow it.
struct plat::KeyboardLayout {
    TISInputSourceRef source = nullptr;       // owned: released by releaseKeyboardLayout
    const UCKeyboardLayout* data = nullptr;   // belongs to the source
};

namespace plat {

KeyboardLayout* copyCurrentKeyboardLayout() {
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    if (source == nullptr) return nullptr;
    auto layoutData = static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
    // An input source can lack Unicode layout data; no object takes ownership then, so the source
    // is released here.
    if (layoutData == nullptr) {
        CFRelease(source);
        return nullptr;
    }
    return new KeyboardLayout{source, reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(layoutData))};
}

int translateKey(KeyboardLayout* layout, uint16_t code, char16_t* out, size_t max, size_t* len) {
    // Starts from zero on each call, so a dead key never alters the next translation.
    UInt32 deadKeyState = 0;
    UniCharCount produced = 0;
    OSStatus status = UCKeyTranslate(layout->data, code, kUCKeyActionDown, 0, LMGetKbdType(), 0, &deadKeyState, max,
                                     &produced, reinterpret_cast<UniChar*>(out));
    *len = produced;
    return static_cast<int>(status);
}

void releaseKeyboardLayout(KeyboardLayout* layout) {
    if (layout == nullptr) return;
    CFRelease(layout->source);
    delete layout;
}

}  // namespace plat
