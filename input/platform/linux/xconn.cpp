#include "xconn.h"

#include <cstdlib>
#include <memory>

namespace {
xcb_connection_t* gConn = nullptr;
xcb_window_t gRoot = 0;
bool gTried = false;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

xcb_get_property_reply_t* propertyReply(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    xcb_connection_t* c = xConnection();
    if (c == nullptr || prop == XCB_ATOM_NONE) return nullptr;
    return xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 20), nullptr);
}
}  // namespace

xcb_connection_t* xConnection() {
    if (!gTried) {
        gTried = true;
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || name[0] == '\0') return nullptr;
        int screen = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c) != 0) {
            xcb_disconnect(c);
            return nullptr;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) {
            xcb_disconnect(c);
            return nullptr;
        }
        gRoot = it.data->root;
        gConn = c;
    }
    return gConn;
}

xcb_connection_t* xConnectionIfOpen() { return gConn; }

xcb_window_t xRoot() { return gRoot; }

void xSync() {
    if (gConn == nullptr) return;
    std::free(xcb_get_input_focus_reply(gConn, xcb_get_input_focus(gConn), nullptr));
}

xcb_atom_t xAtom(const char* name, bool onlyIfExists) {
    xcb_connection_t* c = xConnection();
    if (c == nullptr) return XCB_ATOM_NONE;
    auto r = reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<uint16_t>(std::string_view(name).size()), name),
        nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> xStringProperty(xcb_window_t w, xcb_atom_t prop) {
    auto r = reply(propertyReply(w, prop, XCB_GET_PROPERTY_TYPE_ANY));
    if (!r || r->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

std::optional<std::vector<uint32_t>> xCardinalProperty(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto r = reply(propertyReply(w, prop, type));
    if (!r || r->format != 32 || r->type != type) return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}
