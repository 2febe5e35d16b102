// Typing text and delivering keys to one client window on X.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

// Types one user-perceived character (all its code points, in order) with XTest, or, when target
// is set, with key events sent to that window. Code points the keymap has are pressed on their own
// key (Shift for the second level); the others go through a spare keycode bound to the code
// point's keysym for the moment. Returns false when a code point could not be typed.
bool typeCharacter(xcb_connection_t* c, std::u16string_view units, std::optional<xcb_window_t> target);

// Sends one key event to a window (the client that created it receives it as a synthetic event).
void sendKeyEvent(xcb_connection_t* c, xcb_window_t target, uint8_t keycode, bool press, uint16_t state);

// Puts every spare keycode the run bound back as it was. Waits first, if need be, until each was
// left alone long enough for clients to have read the key event typed through it.
void restoreSpareKeycodes(xcb_connection_t* c);

// The window that key events for a process go to: its focused window when the input focus is inside
// one of its top-level windows, otherwise its top-level window. Looked up once per run.
std::optional<xcb_window_t> windowForPid(xcb_connection_t* c, int32_t pid);
