/*
 * Finds the key that types a given text by translating codes 0 to 127 on the current layout until
 * one matches, so the lowest matching code wins.
 */
#include "events/events.h"

std::optional<uint16_t> keycodeForChar(const std::string& text) {
    if (text.empty()) return std::nullopt;
    plat::KeyboardLayout* layout = plat::copyCurrentKeyboardLayout();
    if (layout == nullptr) return std::nullopt;
    std::u16string target = lowerCase(toUtf16(text));
    std::optional<uint16_t> found;
    for (uint16_t code = 0; code <= 127 && !found; ++code) {
        char16_t out[4];
        size_t len = 0;
        if (plat::translateKey(layout, code, out, 4, &len) != 0 || len < 1) continue;
        // Case and composition are ignored: "A" finds the key for "a", and a decomposed accented
        // letter matches its composed form.
        if (canonicallyEqual(lowerCase(std::u16string_view(out, len)), target)) found = code;
    }
    // The loop ends through its condition, not a return, so the copied layout is released on a
    // match too.
    plat::releaseKeyboardLayout(layout);
    return found;
}

void opKeycode() {
    std::string ch = str("char");
    std::optional<uint16_t> code = keycodeForChar(ch);
    if (!code) fail("no-key", "no key on this layout types " + ch);
    succeed(Json{{"ok", true}, {"code", *code}});
}
