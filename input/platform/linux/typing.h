// Typing text and delivering keys to one client window on X.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TypeOutcome {
    typed,
    untypable,  // a code point has no keysym, or the keymap has no spare keycode to bind it to
    noDisplay,  // the display broke, stopped answering or a stop ended the wait
};

// Types one user-perceived character (all its code points, in order) with XTest, or, when target
// is set, with key events sent to that window. Code points the active group has are pressed on
// their own key (Shift for the second level); the others go through spare keycodes, bound in
// batches for the characters to come while this run holds the display's typing lock, and changed
// only once the receiving client has handled the keys typed with them. Each code point is pressed
// inside a short server grab, so runs on the same display never see each other's Shift, and with
// Caps Lock cleared for that moment, so the lock does not change the text (the user's lock is back
// on right after).
TypeOutcome typeCharacter(xcb_connection_t* c, std::u16string_view units, std::optional<xcb_window_t> target);

// Presses a key that is not a modifier through XTest with Caps Lock cleared for that moment, so an
// explicit set of modifiers means the same whatever the user's lock; the modifier keys given go
// down just before it and up right after.
void pressKeyIgnoringLock(xcb_connection_t* c, uint8_t keycode, const std::vector<uint8_t>& modifiers);

// Sends one key event to a window (the client that created it receives it as a synthetic event).
void sendKeyEvent(xcb_connection_t* c, xcb_window_t target, uint8_t keycode, bool press, uint16_t state);

// The text the following characters come from (a run's whole text), so that one keymap change
// binds many of them.
void typingAhead(std::u16string_view text);

// Puts back every spare keycode this run bound, and those bound by runs that have ended without
// doing so (killed), with one keymap change, once the client that received keys typed with them
// has handled them; then lets other runs bind spares.
void restoreSpareKeycodes(xcb_connection_t* c);

// Keycodes that typing runs bound to characters for the moment (this run's and other live or dead
// runs' on the same display): a layout lookup must not take them for keys of the layout.
std::vector<uint8_t> boundSpareKeycodes(xcb_connection_t* c);

// The window that key events for a process go to: its focused window when the input focus is inside
// one of its top-level windows, otherwise its top-level window. Looked up once per run.
std::optional<xcb_window_t> windowForPid(xcb_connection_t* c, int32_t pid);
