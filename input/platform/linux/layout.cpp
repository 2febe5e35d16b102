// The current keyboard layout from the X server's keymap, through xkbcommon-x11.
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <algorithm>
#include <string>
#include <vector>

#include "keytable.h"
#include "typing.h"
#include "platform/platform.h"
#include "xconn.h"

struct plat::KeyboardLayout {
    xcb_connection_t* conn = nullptr;  // the backend's shared connection, not owned
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;  // no modifiers, the server's current group
    std::vector<uint8_t> spares;  // keycodes bound for the moment by typing runs: not layout keys
};

namespace plat {

static void quietLog(xkb_context*, xkb_log_level, const char*, va_list) {}

KeyboardLayout* copyCurrentKeyboardLayout() {
    xcb_connection_t* conn = xConnection();
    if (conn == nullptr) return nullptr;
    auto* layout = new KeyboardLayout;
    layout->conn = conn;
    // xkbcommon makes its own round trips: they run under the display deadline.
    xGuarded([layout] {
        int32_t device = -1;
        if (xkb_x11_setup_xkb_extension(layout->conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                        nullptr) == 1) {
            device = xkb_x11_get_core_keyboard_device_id(layout->conn);
        }
        if (device >= 0) {
            layout->context = xkb_context_new(
                static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        }
        if (layout->context != nullptr) {
            xkb_context_set_log_fn(layout->context, quietLog);
            layout->keymap =
                xkb_x11_keymap_new_from_device(layout->context, layout->conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
        if (layout->keymap != nullptr) {
            // Keep the group the user has selected and drop every modifier the user holds or locked
            // (Caps Lock included). Num Lock is taken as on: a Mac keypad always types its digits.
            xkb_state* live = xkb_x11_state_new_from_device(layout->keymap, layout->conn, device);
            xkb_layout_index_t group = live ? xkb_state_serialize_layout(live, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
            if (live != nullptr) xkb_state_unref(live);
            xkb_mod_index_t num = xkb_keymap_mod_get_index(layout->keymap, XKB_MOD_NAME_NUM);
            xkb_mod_mask_t locked = num == XKB_MOD_INVALID ? 0 : (1u << num);
            layout->state = xkb_state_new(layout->keymap);
            if (layout->state != nullptr) xkb_state_update_mask(layout->state, 0, 0, locked, 0, 0, group);
        }
    });
    if (xConnection() == nullptr) {
        releaseKeyboardLayout(layout);
        return nullptr;
    }
    layout->spares = boundSpareKeycodes(conn);
    if (layout->state == nullptr) {
        releaseKeyboardLayout(layout);
        return nullptr;
    }
    return layout;
}

static bool isDeadKeysym(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= 0xfe93; }

int translateKey(KeyboardLayout* layout, uint16_t code, char16_t* out, size_t max, size_t* len) {
    *len = 0;
    std::optional<int> evdev = evdevForMacKey(code);
    if (!evdev) return -1;  // no such key on a Linux keyboard
    xkb_keycode_t xkc = static_cast<xkb_keycode_t>(*evdev + 8);
    // Another run's character on a spare keycode is not a key of the layout.
    if (std::find(layout->spares.begin(), layout->spares.end(), xkc) != layout->spares.end()) return 0;
    if (isDeadKeysym(xkb_state_key_get_one_sym(layout->state, xkc))) return 0;
    char utf8[64];
    int n = xkb_state_key_get_utf8(layout->state, xkc, utf8, sizeof utf8);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof utf8) return 0;
    // Decode UTF-8 (xkbcommon's output is well-formed) into UTF-16 units.
    for (int i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += extra + 1;
        size_t need = cp >= 0x10000 ? 2 : 1;
        if (*len + need > max) return -2;  // longer than the caller's buffer
        if (need == 2) {
            out[(*len)++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[(*len)++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[(*len)++] = static_cast<char16_t>(cp);
        }
    }
    return 0;
}

void releaseKeyboardLayout(KeyboardLayout* layout) {
    if (layout == nullptr) return;
    if (layout->state != nullptr) xkb_state_unref(layout->state);
    if (layout->keymap != nullptr) xkb_keymap_unref(layout->keymap);
    if (layout->context != nullptr) xkb_context_unref(layout->context);
    delete layout;
}

}  // namespace plat
