// The Linux backend's one connection to the X server, over XCB, opened on first use and kept for
// the run. XCB rather than Xlib: it connects in a fraction of the time, and every operation is a
// fresh process, so that time is the operation's latency.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

// The connection to the display named by DISPLAY, or null when there is none or it cannot be
// reached. Errors of later requests never end the process: replies simply come back empty.
xcb_connection_t* xConnection();
// The connection if an earlier call opened it; never opens one.
xcb_connection_t* xConnectionIfOpen();
xcb_window_t xRoot();
// Round trip: returns when the server has processed every request sent so far.
void xSync();

// The atom of that name; none when onlyIfExists and the server has never heard of it.
xcb_atom_t xAtom(const char* name, bool onlyIfExists);
// A window property's items of the given format (8 or 32 bits); absent when the window or the
// property does not exist, or it has another format.
std::optional<std::string> xStringProperty(xcb_window_t w, xcb_atom_t prop);
std::optional<std::vector<uint32_t>> xCardinalProperty(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);
