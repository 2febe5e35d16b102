// Permissions, the pointer and the event source on X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "x11.h"

namespace plat {

void* createEventSource() {
    // X has no event sources; events are plain values, so any non-null handle will do.
    static int source;
    return &source;
}

bool eventProbe() { return xDisplay() != nullptr; }

std::optional<Point> pointerLocation() {
    Display* d = xDisplay();
    if (d == nullptr) return std::nullopt;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!xl::XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return Point{static_cast<double>(rx), static_cast<double>(ry)};
}

bool postAllowed() {
    Display* d = xDisplay();
    int ev = 0, err = 0, major = 0, minor = 0;
    return d != nullptr && xl::XTestQueryExtension(d, &ev, &err, &major, &minor);
}

bool screenAllowed() {
    Display* d = xDisplay();
    if (d == nullptr) return false;
    takeXErrors();
    XImage* img = xl::XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    XDestroyImage(img);
    return takeXErrors() == 0;
}

// The accessibility bus address: AT_SPI_BUS_ADDRESS, else the AT_SPI_BUS property that the bus
// launcher puts on the root window.
static std::string atspiBusAddress() {
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && env[0] != '\0') return env;
    Display* d = xDisplay();
    if (d == nullptr) return "";
    Atom prop = xl::XInternAtom(d, "AT_SPI_BUS", True);
    if (prop == None) return "";
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (xl::XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4096, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) out.assign(reinterpret_cast<char*>(data), items);
        xl::XFree(data);
    }
    return out;
}

// Reachable when one unix-socket entry of the D-Bus address accepts a connection.
bool axTrusted() {
    std::string address = atspiBusAddress();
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
