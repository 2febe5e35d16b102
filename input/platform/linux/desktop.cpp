// Permissions, the pointer and the event source on X11.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atspi_bus.h"
#include "platform/platform.h"
#include "xconn.h"

namespace plat {

void* createEventSource() {
    // X has no event sources; events are plain values, so any non-null handle will do.
    static int source;
    return &source;
}

bool eventProbe() { return xConnection() != nullptr; }

std::optional<Point> pointerLocation() {
    xcb_connection_t* c = xConnection();
    if (c == nullptr) return std::nullopt;
    auto* r = xReply<xcb_query_pointer_reply_t>(xcb_query_pointer(c, xRoot()));
    if (r == nullptr) return std::nullopt;
    Point p{static_cast<double>(r->root_x), static_cast<double>(r->root_y)};
    std::free(r);
    return p;
}

bool postAllowed() {
    xcb_connection_t* c = xConnection();
    if (c == nullptr) return false;
    return xHasExtension(&xcb_test_id);
}

const char* postingRefusedMessage() {
    return "No X display that takes synthetic input (XTEST) and no accessibility bus, so this input would be "
           "dropped.";
}

bool screenAllowed() {
    xcb_connection_t* c = xConnection();
    if (c == nullptr) return false;
    auto* r = xReply<xcb_get_image_reply_t>(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xRoot(), 0, 0, 1, 1, ~0u));
    bool ok = r != nullptr;
    std::free(r);
    return ok;
}

// The accessibility bus address, in libatspi's order: AT_SPI_BUS_ADDRESS, else the AT_SPI_BUS
// property that the bus launcher puts on the root window, else what the session bus says.
static std::string lookUpAtspiBus() {
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && env[0] != '\0') return env;
    // As libatspi: the root window is not asked under Wayland, where X is only a guest.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((wayland == nullptr || wayland[0] == '\0') && xConnection() != nullptr) {
        xcb_atom_t prop = xAtom("AT_SPI_BUS", true);
        if (prop != XCB_ATOM_NONE) {
            std::string address = xStringProperty(xRoot(), prop).value_or("");
            if (!address.empty()) return address;
        }
    }
    return accessibilityBusFromSession();
}

const std::string& atspiBusAddress() {
    static const std::string address = lookUpAtspiBus();
    return address;
}

// Reachable when one unix-socket entry of the D-Bus address accepts a connection.
bool axTrusted() {
    const std::string& address = atspiBusAddress();
    size_t start = 0;
    while (start < address.size()) {
        size_t end = address.find(';', start);
        std::string entry = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? address.size() : end + 1;
        if (entry.rfind("unix:", 0) != 0) continue;
        bool abstract = false;
        std::string path;
        for (std::string key : {"path=", "abstract="}) {
            size_t at = entry.find(key);
            if (at == std::string::npos) continue;
            size_t stop = entry.find(',', at);
            path = entry.substr(at + key.size(), stop == std::string::npos ? std::string::npos : stop - at - key.size());
            abstract = key == "abstract=";
            break;
        }
        if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path) - 1) continue;
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
        close(fd);
        if (ok) return true;
    }
    return false;
}

}  // namespace plat
