// The virtual CoreSimulator: service contexts, device sets and devices read from the devices file
// of a developer directory, and device screens that are surfaces with a seed.
//
// <developerDir>/sornel-sim-devices, one directive a line, '#' starts a comment:
//   version <CFBundleVersion>          framework version; without the line there is none
//   context-error [message]            the service context cannot be had (no message: no error)
//   set-error [message]                the default device set cannot be had
//   device <UDID> <W>x<H> [options]    one device, in set order
// Device options:
//   animate            the screen changes after every read (a moving band), for benchmarks
//   control=<fifo>     lines "draw" (next picture) and "resize <W> <H>" read from a named pipe
//   ports=<kinds>      I/O ports in order, one letter each: 0 main screen (framebufferSurface,
//                      display class 0), 1 secondary screen (ioSurface, display class 1), x screen
//                      without state (ioSurface), s descriptor without surface, n no descriptor,
//                      r asking raises; default "0"
//   noio               the device has no io object
//   refs=<file>        at exit, one line is written to <file>: "device D io I descriptor P searches S
//                      most-at-search M", the references the program still holds to devices, io
//                      objects and descriptors (see vsim_object_release), how many times it asked
//                      for a device's io (it does so to search for the screen), and the most
//                      references to io objects and descriptors it held when it asked
// The main screen shows generation g as four quadrants coloured PALETTE[(q + g) % 8], q = 0 top
// left, 1 top right, 2 bottom left, 3 bottom right; it starts at generation 0. Secondary screens
// show generation 4. A screen is allocated and drawn when it is first read.
#include "vsim_api.h"
#include "vdevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define VSIM_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) int vsim_class_SimServiceContext = 1;
__attribute__((visibility("default"))) int vsim_class_SimDevice = 1;
}

namespace {

// B, G, R, A in memory (premultiplied, opaque).
const uint8_t PALETTE[8][4] = {
    {0, 0, 255, 255},     {0, 255, 0, 255},   {255, 0, 0, 255},     {0, 255, 255, 255},
    {255, 255, 0, 255},   {255, 0, 255, 255}, {255, 255, 255, 255}, {64, 64, 64, 255},
};

struct Surface {
    std::atomic<int> refs{1};
    size_t width = 0, height = 0, bytesPerRow = 0;
    std::vector<uint8_t> pixels;
    std::atomic<uint32_t> seed{1};
    uint32_t id = 0;  // as IOSurfaceGetID: no two surfaces of a run share one
    std::mutex lock;
    bool animate = false;
    std::atomic<bool> readSinceChange{false};
    uint32_t band = 0;
};

void fillRect(Surface& s, size_t x0, size_t y0, size_t x1, size_t y1, const uint8_t* c) {
    for (size_t y = y0; y < y1; ++y) {
        uint8_t* row = s.pixels.data() + y * s.bytesPerRow;
        for (size_t x = x0; x < x1; ++x) std::memcpy(row + x * 4, c, 4);
    }
}

void paint(Surface& s, uint32_t generation) {
    size_t mx = s.width / 2, my = s.height / 2;
    fillRect(s, 0, 0, mx, my, PALETTE[(0 + generation) % 8]);
    fillRect(s, mx, 0, s.width, my, PALETTE[(1 + generation) % 8]);
    fillRect(s, 0, my, mx, s.height, PALETTE[(2 + generation) % 8]);
    fillRect(s, mx, my, s.width, s.height, PALETTE[(3 + generation) % 8]);
}

Surface* newSurface(size_t w, size_t h, uint32_t generation) {
    static std::atomic<uint32_t> lastId{0};
    auto* s = new Surface;
    s->id = ++lastId;
    s->width = w;
    s->height = h;
    s->bytesPerRow = (w * 4 + 63) / 64 * 64;  // rows padded, as IOSurface does
    s->pixels.assign(s->bytesPerRow * h, 0);
    paint(*s, generation);
    return s;
}

void retain(Surface* s) { s->refs.fetch_add(1); }
void release(Surface* s) {
    if (s->refs.fetch_sub(1) == 1) delete s;
}

struct Device;
struct Descriptor {
    Device* device = nullptr;
    char kind = '0';
    Surface* secondary = nullptr;
};
struct Io {
    Device* device = nullptr;
};

struct Device {
    std::string udid;
    std::mutex m;
    // Drawn when first read: a devices file may list many large devices and only one is attached.
    Surface* screen = nullptr;
    size_t width = 0, height = 0;
    bool animate = false;
    uint32_t generation = 0;
    std::string ports = "0";
    std::vector<Descriptor*> descriptors;
    Io* io = nullptr;
    unsigned turn = 0;  // quarter turns clockwise of the screen from upright
};

struct DeviceSet {
    std::vector<Device*> devices;
    std::string error;
    bool fails = false;
};

struct Context {
    std::string version;
    bool hasVersion = false;
    DeviceSet set;
};

std::mutex gLock;
std::map<std::string, Context*>* gContexts = new std::map<std::string, Context*>;
Context* gLastContext = nullptr;

void copyError(const std::string& text, char* err, size_t len) {
    if (err && len) std::snprintf(err, len, "%s", text.c_str());
}

// The references handed out and not given back, per object, as retain counts would be on macOS.
struct Refs {
    std::mutex m;
    std::map<const void*, std::pair<char, long>> held;  // kind ('d' device, 'i' io, 'p' descriptor), count
    long searches = 0;
    long mostAtSearch = 0;
    std::string reportPath;
};

Refs& refs() {
    static auto* r = new Refs;  // never destroyed: the exit handler reads it
    return *r;
}

void hold(const void* o, char kind) {
    Refs& r = refs();
    std::lock_guard<std::mutex> g(r.m);
    auto& h = r.held[o];
    h.first = kind;
    ++h.second;
}

long heldOf(const Refs& r, char kind) {
    long n = 0;
    for (const auto& e : r.held)
        if (e.second.first == kind) n += e.second.second;
    return n;
}

void writeRefs() {
    Refs& r = refs();
    std::lock_guard<std::mutex> g(r.m);
    if (FILE* f = std::fopen(r.reportPath.c_str(), "w")) {
        std::fprintf(f, "device %ld io %ld descriptor %ld searches %ld most-at-search %ld\n", heldOf(r, 'd'),
                     heldOf(r, 'i'), heldOf(r, 'p'), r.searches, r.mostAtSearch);
        std::fclose(f);
    }
}

void reportRefsAtExit(const std::string& path) {
    Refs& r = refs();
    std::lock_guard<std::mutex> g(r.m);
    if (r.reportPath.empty()) std::atexit(writeRefs);
    r.reportPath = path;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void paintTurned(Surface& s, uint32_t generation, unsigned turn);

// The device's screen, made on the first call; d->m is held.
Surface* screenOf(Device* d) {
    if (!d->screen) {
        d->screen = newSurface(d->width, d->height, d->generation);
        d->screen->animate = d->animate;
    }
    return d->screen;
}

void redraw(Device* d, uint32_t generation) {
    std::lock_guard<std::mutex> g(d->m);
    d->generation = generation;
    Surface* s = d->screen;
    if (!s) return;  // not read yet: it is first drawn with this generation
    std::lock_guard<std::mutex> l(s->lock);
    paintTurned(*s, generation, d->turn);
    s->seed.fetch_add(1);
}

void resize(Device* d, size_t w, size_t h) {
    std::lock_guard<std::mutex> g(d->m);
    d->width = w;
    d->height = h;
    Surface* old = d->screen;
    if (!old) return;
    d->screen = nullptr;
    screenOf(d);
    release(old);
}

// Reads drawing orders from a named pipe for the whole life of the process.
void controlLoop(Device* d, std::string path) {
    for (;;) {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return;
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned w = 0, h = 0;
            if (std::strncmp(line, "draw", 4) == 0) {
                uint32_t next;
                {
                    std::lock_guard<std::mutex> g(d->m);
                    next = d->generation + 1;
                }
                redraw(d, next);
            } else if (std::sscanf(line, "resize %u %u", &w, &h) == 2 && w > 0 && h > 0) {
                resize(d, w, h);
            }
        }
        std::fclose(f);
    }
}

Device* parseDevice(std::istringstream& in) {
    std::string udid, size;
    in >> udid >> size;
    unsigned w = 0, h = 0;
    if (udid.empty() || std::sscanf(size.c_str(), "%ux%u", &w, &h) != 2 || w == 0 || h == 0) return nullptr;
    auto* d = new Device;
    d->udid = upper(udid);
    d->width = w;
    d->height = h;
    bool hasIo = true;
    std::string control, opt;
    while (in >> opt) {
        if (opt == "animate") d->animate = true;
        else if (opt == "noio") hasIo = false;
        else if (opt.rfind("ports=", 0) == 0) d->ports = opt.substr(6);
        else if (opt.rfind("control=", 0) == 0) control = opt.substr(8);
        else if (opt.rfind("refs=", 0) == 0) reportRefsAtExit(opt.substr(5));
        else vdevInputOption(d, opt, in);
    }
    if (hasIo) {
        d->io = new Io{d};
        for (char k : d->ports) d->descriptors.push_back(new Descriptor{d, k, nullptr});
    }
    if (!control.empty()) std::thread(controlLoop, d, control).detach();
    return d;
}

std::string restOfLine(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    size_t b = rest.find_first_not_of(" \t");
    return b == std::string::npos ? "" : rest.substr(b);
}

}  // namespace

VSIM_EXPORT void* vsim_service_context_shared(const char* developerDir, char* err, size_t errLen) {
    std::lock_guard<std::mutex> g(gLock);
    copyError("", err, errLen);
    std::string dir = developerDir ? developerDir : "";
    auto found = gContexts->find(dir);
    if (found != gContexts->end()) {
        gLastContext = found->second;
        return found->second;
    }
    std::ifstream file(dir + "/sornel-sim-devices");
    if (!file) {
        copyError("unable to find simulator devices in developer directory " + dir, err, errLen);
        return nullptr;
    }
    auto* ctx = new Context;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        if (word == "version") {
            ctx->hasVersion = static_cast<bool>(in >> ctx->version);
        } else if (word == "context-error") {
            copyError(restOfLine(in), err, errLen);
            delete ctx;
            return nullptr;
        } else if (word == "set-error") {
            ctx->set.fails = true;
            ctx->set.error = restOfLine(in);
        } else if (word == "device") {
            if (Device* d = parseDevice(in)) ctx->set.devices.push_back(d);
        }
    }
    (*gContexts)[dir] = ctx;
    gLastContext = ctx;
    return ctx;
}

VSIM_EXPORT void* vsim_default_device_set(void* context, char* err, size_t errLen) {
    auto* ctx = static_cast<Context*>(context);
    copyError("", err, errLen);
    if (ctx->set.fails) {
        copyError(ctx->set.error, err, errLen);
        return nullptr;
    }
    return &ctx->set;
}

VSIM_EXPORT size_t vsim_set_device_count(void* set) { return static_cast<DeviceSet*>(set)->devices.size(); }
VSIM_EXPORT void* vsim_set_device_at(void* set, size_t i) {
    auto* s = static_cast<DeviceSet*>(set);
    if (i >= s->devices.size()) return nullptr;
    hold(s->devices[i], 'd');
    return s->devices[i];
}
VSIM_EXPORT const char* vsim_device_udid(void* device) { return static_cast<Device*>(device)->udid.c_str(); }

VSIM_EXPORT int vsim_bundle_version(char* out, size_t len) {
    std::lock_guard<std::mutex> g(gLock);
    if (!gLastContext || !gLastContext->hasVersion) return 0;
    copyError(gLastContext->version, out, len);
    return 1;
}

VSIM_EXPORT void* vsim_device_io(void* device) {
    Refs& r = refs();
    {
        std::lock_guard<std::mutex> g(r.m);
        ++r.searches;
        long held = heldOf(r, 'i') + heldOf(r, 'p');
        if (held > r.mostAtSearch) r.mostAtSearch = held;
    }
    Io* io = static_cast<Device*>(device)->io;
    if (io) hold(io, 'i');
    return io;
}
VSIM_EXPORT size_t vsim_io_port_count(void* io) { return static_cast<Io*>(io)->device->descriptors.size(); }

VSIM_EXPORT int vsim_io_port(void* io, size_t i, vsim_port_info* out) {
    *out = vsim_port_info{};
    auto& ds = static_cast<Io*>(io)->device->descriptors;
    if (i >= ds.size()) return 0;
    Descriptor* d = ds[i];
    switch (d->kind) {
        case 'r': return -1;
        case 'n': return 0;
        case '0': *out = {d, 1, 1, 1, 0}; break;
        case '1': *out = {d, 0, 1, 1, 1}; break;
        case 'x': *out = {d, 0, 1, 0, 0}; break;
        default: *out = {d, 0, 0, 0, 0}; break;
    }
    hold(d, 'p');
    return 0;
}

VSIM_EXPORT void vsim_object_release(void* object) {
    Refs& r = refs();
    std::lock_guard<std::mutex> g(r.m);
    auto found = r.held.find(object);
    if (found != r.held.end()) --found->second.second;  // below 0: released once too often
}

VSIM_EXPORT void* vsim_descriptor_framebuffer_surface(void* descriptor) {
    auto* d = static_cast<Descriptor*>(descriptor);
    if (d->kind != '0') return nullptr;
    std::lock_guard<std::mutex> g(d->device->m);
    Surface* s = screenOf(d->device);
    retain(s);
    return s;
}

VSIM_EXPORT void* vsim_descriptor_io_surface(void* descriptor) {
    auto* d = static_cast<Descriptor*>(descriptor);
    if (d->kind == '1' || d->kind == 'x') {
        std::lock_guard<std::mutex> g(d->device->m);
        if (!d->secondary) d->secondary = newSurface(d->device->width, d->device->height, 4);
        retain(d->secondary);
        return d->secondary;
    }
    return d->kind == '0' ? vsim_descriptor_framebuffer_surface(descriptor) : nullptr;
}

VSIM_EXPORT void vsim_surface_release(void* surface) { release(static_cast<Surface*>(surface)); }

VSIM_EXPORT uint32_t vsim_surface_seed(void* surface) {
    auto* s = static_cast<Surface*>(surface);
    if (s->animate && s->readSinceChange.exchange(false)) {
        // Move a 16-row band down the screen: a small change, so the device's own cost stays out
        // of the reader's measurements.
        std::lock_guard<std::mutex> l(s->lock);
        size_t rows = s->height < 16 ? s->height : 16;
        size_t y = (static_cast<size_t>(s->band) * 16) % (s->height - rows + 1);
        fillRect(*s, 0, y, s->width, y + rows, PALETTE[s->band % 8]);
        ++s->band;
        s->seed.fetch_add(1);
    }
    return s->seed.load();
}

VSIM_EXPORT uint32_t vsim_surface_id(void* s) { return static_cast<Surface*>(s)->id; }
VSIM_EXPORT size_t vsim_surface_width(void* s) { return static_cast<Surface*>(s)->width; }
VSIM_EXPORT size_t vsim_surface_height(void* s) { return static_cast<Surface*>(s)->height; }
VSIM_EXPORT size_t vsim_surface_bytes_per_row(void* s) { return static_cast<Surface*>(s)->bytesPerRow; }
VSIM_EXPORT void vsim_surface_lock(void* s) { static_cast<Surface*>(s)->lock.lock(); }
VSIM_EXPORT void vsim_surface_unlock(void* surface) {
    auto* s = static_cast<Surface*>(surface);
    s->readSinceChange.store(true);
    s->lock.unlock();
}
VSIM_EXPORT const uint8_t* vsim_surface_base_address(void* s) { return static_cast<Surface*>(s)->pixels.data(); }

// ---- What the device's input services draw ----

namespace {

// The quadrant of the upright picture that shows in each quadrant (top left, top right, bottom
// left, bottom right) of a screen turned that many quarters clockwise.
const int TURNED_QUADRANT[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};

// Pixels of src turned `quarters` quarter turns clockwise into dst, which has the turned size.
void turnPixels(const Surface& src, Surface& dst, unsigned quarters) {
    for (size_t y = 0; y < dst.height; ++y) {
        uint8_t* row = dst.pixels.data() + y * dst.bytesPerRow;
        for (size_t x = 0; x < dst.width; ++x) {
            size_t sx, sy;
            switch (quarters) {
                case 1: sx = y, sy = src.height - 1 - x; break;
                case 2: sx = src.width - 1 - x, sy = src.height - 1 - y; break;
                case 3: sx = src.width - 1 - y, sy = x; break;
                default: sx = x, sy = y; break;
            }
            std::memcpy(row + x * 4, src.pixels.data() + sy * src.bytesPerRow + sx * 4, 4);
        }
    }
}

void paintTurned(Surface& s, uint32_t generation, unsigned turn) {
    const int* from = TURNED_QUADRANT[turn % 4];
    size_t mx = s.width / 2, my = s.height / 2;
    fillRect(s, 0, 0, mx, my, PALETTE[(from[0] + generation) % 8]);
    fillRect(s, mx, 0, s.width, my, PALETTE[(from[1] + generation) % 8]);
    fillRect(s, 0, my, mx, s.height, PALETTE[(from[2] + generation) % 8]);
    fillRect(s, mx, my, s.width, s.height, PALETTE[(from[3] + generation) % 8]);
}

}  // namespace

void vdevDrawMark(void* device, double fx, double fy) {
    static const uint8_t BLACK[4] = {0, 0, 0, 255};
    auto* d = static_cast<Device*>(device);
    std::lock_guard<std::mutex> g(d->m);
    Surface* s = screenOf(d);
    std::lock_guard<std::mutex> l(s->lock);
    auto centre = [](double f, size_t side) {
        double c = f * static_cast<double>(side);
        if (!(c >= 0)) return size_t{0};
        return c >= static_cast<double>(side) ? side - 1 : static_cast<size_t>(c);
    };
    size_t cx = centre(fx, s->width), cy = centre(fy, s->height);
    size_t x0 = cx >= 7 ? cx - 7 : 0, y0 = cy >= 7 ? cy - 7 : 0;
    size_t x1 = cx + 8 < s->width ? cx + 8 : s->width, y1 = cy + 8 < s->height ? cy + 8 : s->height;
    fillRect(*s, x0, y0, x1, y1, BLACK);
    s->seed.fetch_add(1);
}

void vdevOrient(void* device, uint32_t value) {
    unsigned turn;
    if (value == 1 || value == 2) turn = 0;
    else if (value == 3) turn = 1;
    else if (value == 4) turn = 3;
    else return;
    auto* d = static_cast<Device*>(device);
    std::lock_guard<std::mutex> g(d->m);
    unsigned quarters = (turn + 4 - d->turn) % 4;
    if (quarters == 0) return;
    Surface* old = screenOf(d);
    Surface* s;
    {
        std::lock_guard<std::mutex> l(old->lock);
        bool swap = quarters % 2 == 1;
        s = newSurface(swap ? old->height : old->width, swap ? old->width : old->height, d->generation);
        turnPixels(*old, *s, quarters);
    }
    s->animate = old->animate;
    d->turn = turn;
    d->screen = s;
    d->width = s->width;
    d->height = s->height;
    release(old);
}
