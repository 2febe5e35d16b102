// The virtual device's input services: the side of the Indigo client, the digitizer service behind
// its XPC connections, and the workspace port that takes orientation messages. Each can be told per
// device how to behave (devices file options, README), and each message received can be written to
// a journal, one JSON line a message:
//   {"via":"indigo","bytes":"<hex>"}   {"via":"digitizer","message":{...}}
//   {"via":"orientation","bytes":"<hex>"}
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "vdevice.h"
#include "vsim_api.h"

#define VSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ojson = nlohmann::ordered_json;

const char* const DTU_SERVICE = "com.apple.coredevice.feature.remote.hid.digitizer";
const char* const WORKSPACE_SERVICE = "PurpleWorkspacePort";

// kern_return_t values of mach_msg.
constexpr int MACH_SEND_INVALID_DATA = 0x10000002;
constexpr int MACH_SEND_INVALID_DEST = 0x10000003;
constexpr int MACH_SEND_TIMED_OUT = 0x10000004;
// Option bits of mach_msg: a call without the send bit is refused, and the time-out bit makes the
// caller's timeoutMs count.
constexpr int MACH_SEND_MSG = 0x1;
constexpr int MACH_SEND_TIMEOUT = 0x10;

// Port names handed out: the digitizer and the workspace port of device i are BASE + STEP * (2i)
// and BASE + STEP * (2i + 1).
constexpr uint32_t PORT_BASE = 0x1103;
constexpr uint32_t PORT_STEP = 0x100;

// What a digitizer message sent with a reply callback gets: success, nothing until the connection
// ends, or an error.
enum class Probe { answer, silent, error };
// With down the lookup of the workspace port fails; with stuck the lookup succeeds but messages
// sent to the port time out.
enum class Workspace { up, down, stuck };

struct Services;
struct Endpoint {
    Services* services;
};
struct Connection;

// Everything the input services know of one device: the behaviour set by its options, the ports it
// was given and the journal. Found by device pointer through services() and by port number through
// byPort().
struct Services {
    void* device = nullptr;
    uint32_t dtuPort = 0, workspacePort = 0;
    std::mutex m;  // the journal and the counters below
    std::string journalPath;
    FILE* journal = nullptr;
    // The first dtuUpAfter lookups of the digitizer fail. The count belongs to the device, so it
    // runs on across callers.
    unsigned dtuUpAfter = 0, dtuLookupsFailed = 0;
    bool dtuDown = false;
    Probe probe = Probe::answer;
    // Messages without a reply that a connection takes before it ends; 0 ends it after its first
    // answered probe, and -1 matches no count, so it stays up.
    long dtuGoneAfter = -1;
    bool noHidClient = false;
    bool hasIndigoError = false;
    std::string indigoError;
    Workspace workspace = Workspace::up;
    // Objects handed out live as long as the device (nobody releases them).
    Endpoint endpoint{this};
    std::vector<Connection*> connections;
};

// Guards both tables below. They hold the same objects: one is searched by device, the other by
// the index from which the port numbers are worked out.
std::mutex gLock;
std::map<void*, Services*>* gByDevice = new std::map<void*, Services*>;
std::vector<Services*>* gByIndex = new std::vector<Services*>;

// Makes the entry on first use, so options and calls may come in either order. The index fixes the
// ports for good: the second device (i = 1) gets 0x1103 + 0x200 = 0x1303 for the digitizer and
// 0x1403 for the workspace. Entries must therefore stay at their place in gByIndex.
Services* services(void* device) {
    std::lock_guard<std::mutex> g(gLock);
    auto found = gByDevice->find(device);
    if (found != gByDevice->end()) return found->second;
    auto* s = new Services;
    s->device = device;
    auto i = static_cast<uint32_t>(gByIndex->size());
    s->dtuPort = PORT_BASE + PORT_STEP * (2 * i);
    s->workspacePort = PORT_BASE + PORT_STEP * (2 * i + 1);
    gByIndex->push_back(s);
    (*gByDevice)[device] = s;
    return s;
}

// The services a port belongs to, and whether it is the workspace port.
Services* byPort(uint32_t port, bool* workspace) {
    // Inverts the numbering in services(): 0x1403 gives k = 3, so device 1 and, k being odd, its
    // workspace port. Numbers below the base or between steps belong to nobody. *workspace is
    // written only when a device is found.
    if (port < PORT_BASE || (port - PORT_BASE) % PORT_STEP) return nullptr;
    uint32_t k = (port - PORT_BASE) / PORT_STEP;
    std::lock_guard<std::mutex> g(gLock);
    if (k / 2 >= gByIndex->size()) return nullptr;
    *workspace = k % 2 == 1;
    return (*gByIndex)[k / 2];
}

void copyText(const std::string& text, char* out, size_t len) {
    // Cuts text that is too long and still ends it with a zero; a null or empty buffer means the
    // caller wants no text.
    if (out && len) std::snprintf(out, len, "%s", text.c_str());
}

std::string hex(const uint8_t* p, size_t n) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = DIGITS[p[i] >> 4];
        s[2 * i + 1] = DIGITS[p[i] & 15];
    }
    return s;
}

void journal(Services* s, const ojson& line) {
    // Strings from the wire need not be valid UTF-8, on which a strict dump would throw; the
    // replace handler puts a substitute character there instead.
    std::string text = line.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n";
    // Takes s->m itself, so a caller must not hold it: the mutex is not recursive.
    std::lock_guard<std::mutex> g(s->m);
    if (s->journalPath.empty()) return;
    // Opened at the first message and for appending, so lines of earlier runs are kept. The flush
    // after each line lets a reader follow while the process runs.
    if (!s->journal) s->journal = std::fopen(s->journalPath.c_str(), "a");
    if (!s->journal) return;
    std::fputs(text.c_str(), s->journal);
    std::fflush(s->journal);
}

// Copied rather than cast, since the offsets in messages need not be aligned: getD() reads a
// double at offset 60. The bytes are taken in host order.
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

double getD(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// One dictionary of the wire encoding (vsim_api.h); false when the bytes are not one.
bool decode(const uint8_t*& p, const uint8_t* end, ojson& out, int depth) {
    // Compares with the bytes left instead of moving p, which could pass the end. Each read below
    // must be preceded by such a check.
    auto need = [&](size_t n) { return static_cast<size_t>(end - p) >= n; };
    // The outermost dictionary has depth 0. The limit bounds the recursion, as nested dictionaries
    // cost few bytes each.
    if (depth > 32 || !need(4)) return false;
    uint32_t count = get32(p);
    p += 4;
    out = ojson::object();
    // The count needs no check of its own: each entry uses up bytes, so one that is too large
    // fails when they run out.
    for (uint32_t i = 0; i < count; ++i) {
        if (!need(4)) return false;
        uint32_t keyLen = get32(p);
        p += 4;
        // The extra byte is the type letter after the key. Adding it as size_t keeps a keyLen of
        // 0xffffffff from wrapping to 0 and passing the check.
        if (!need(keyLen + size_t{1})) return false;
        std::string key(reinterpret_cast<const char*>(p), keyLen);
        p += keyLen;
        char type = static_cast<char>(*p++);
        switch (type) {
            case 's': {
                if (!need(4)) return false;
                uint32_t n = get32(p);
                p += 4;
                if (!need(n)) return false;
                // A key that comes twice keeps its place and takes the later value.
                out[key] = std::string(reinterpret_cast<const char*>(p), n);
                p += n;
                break;
            }
            case 'b':
                if (!need(1)) return false;
                out[key] = *p++ != 0;
                break;
            case 'u': {
                if (!need(8)) return false;
                uint64_t v;
                std::memcpy(&v, p, 8);
                p += 8;
                out[key] = v;
                break;
            }
            case 'd':
                if (!need(8)) return false;
                out[key] = getD(p);
                p += 8;
                break;
            case 'D': {
                ojson child;
                // p is shared by reference, so the child leaves it just after its own last entry
                // and this loop goes on from there.
                if (!decode(p, end, child, depth + 1)) return false;
                out[key] = std::move(child);
                break;
            }
            default: return false;
        }
    }
    return true;
}

// A digitizer message acted on: a contact going down or moving leaves a mark.
void actOnDigitizer(Services* s, const ojson& m) {
    if (m.value("messageType", "") != "IndigoDigitizerEvent") return;
    auto payload = m.find("payload");
    if (payload == m.end() || !payload->is_object()) return;
    auto type = payload->find("eventType");
    auto point = payload->find("pointOne");
    // The event type must have come as a 'u' entry; a double or a string is ignored, and the
    // message is then only journalled.
    if (type == payload->end() || !type->is_number_unsigned() || point == payload->end() || !point->is_object()) return;
    uint64_t t = type->get<uint64_t>();
    auto x = point->find("x"), y = point->find("y");
    // The coordinates are fractions of the screen's sides, which vdevDrawMark() scales and clamps.
    // Whole numbers are accepted as well as doubles.
    if ((t == 0 || t == 1) && x != point->end() && y != point->end() && x->is_number() && y->is_number())
        vdevDrawMark(s->device, x->get<double>(), y->get<double>());
}

// One client connection. Messages reach the device only while it is enabled, resumed and not
// invalid; m guards these flags, the handler and the pending replies.
struct Connection {
    Services* services = nullptr;
    std::mutex m;
    bool enabled = false, resumed = false, invalid = false;
    void* handlerCtx = nullptr;
    vsim_xpc_event handler = nullptr;
    std::vector<std::pair<void*, vsim_xpc_reply>> pending;  // probes not answered yet
    long sentPastProbe = 0;
};

// The connection stops working: pending replies get an error, the handler hears of it once.
void invalidate(Connection* c) {
    // Replies and handler are taken out under the lock but called after it is dropped: a callback
    // that sends on or cancels this same connection would otherwise lock c->m twice.
    std::vector<std::pair<void*, vsim_xpc_reply>> pending;
    void* ctx;
    vsim_xpc_event handler;
    {
        std::lock_guard<std::mutex> g(c->m);
        if (c->invalid) return;
        c->invalid = true;
        pending.swap(c->pending);
        ctx = c->handlerCtx;
        handler = c->handler;
    }
    // Waiting senders hear of the failure before the event handler does.
    for (auto& [rctx, reply] : pending) reply(rctx, 0);
    if (handler) handler(ctx, 1);
}

// Stops at the first character that is no digit; text without digits gives 0.
unsigned long number(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 10); }

}  // namespace

bool vdevInputOption(void* device, const std::string& opt, std::istringstream& rest) {
    Services* s = services(device);
    // Returns the text after the name, pointing into opt, or null when opt starts otherwise. An
    // empty value is not null: "journal=" sets an empty path, which turns the journal off.
    auto value = [&opt](const char* name) -> const char* {
        size_t n = std::strlen(name);
        return opt.compare(0, n, name) == 0 ? opt.c_str() + n : nullptr;
    };
    if (const char* v = value("journal=")) s->journalPath = v;
    else if (const char* v = value("dtu-up-after=")) s->dtuUpAfter = static_cast<unsigned>(number(v));
    else if (opt == "dtu-down") s->dtuDown = true;
    else if (opt == "dtu-probe=answer") s->probe = Probe::answer;
    else if (opt == "dtu-probe=silent") s->probe = Probe::silent;
    else if (opt == "dtu-probe=error") s->probe = Probe::error;
    else if (const char* v = value("dtu-gone-after=")) s->dtuGoneAfter = static_cast<long>(number(v));
    else if (opt == "no-hid-client") s->noHidClient = true;
    else if (const char* v = value("indigo-error=")) {
        // The text runs to the end of the line.
        std::string more;
        // The caller splits options at blanks, so opt holds only the first word: "indigo-error=not
        // ready" arrives as "not" with " ready" still in the stream. This option must be the last
        // on its line.
        std::getline(rest, more);
        // A flag apart from the text, so that an empty message still makes sends fail.
        s->hasIndigoError = true;
        s->indigoError = v + more;
        while (!s->indigoError.empty() && (s->indigoError.back() == ' ' || s->indigoError.back() == '\r'))
            s->indigoError.pop_back();
    } else if (opt == "workspace=up") s->workspace = Workspace::up;
    else if (opt == "workspace=down") s->workspace = Workspace::down;
    else if (opt == "workspace=stuck") s->workspace = Workspace::stuck;
    else return false;
    return true;
}

VSIM_EXPORT uint32_t vsim_device_lookup(void* device, const char* name, char* err, size_t errLen) {
    copyText("", err, errLen);
    Services* s = services(device);
    std::string n = name ? name : "";
    std::lock_guard<std::mutex> g(s->m);
    if (n == DTU_SERVICE) {
        // With dtu-up-after=2 the first two lookups fail and count up, and the third finds 2 >= 2
        // and gets the port. A service that is down for good leaves the count alone.
        if (!s->dtuDown && s->dtuLookupsFailed >= s->dtuUpAfter) return s->dtuPort;
        if (!s->dtuDown) ++s->dtuLookupsFailed;
    } else if (n == WORKSPACE_SERVICE) {
        if (s->workspace != Workspace::down) return s->workspacePort;
    }
    copyText("no service named " + n + " is running on the device", err, errLen);
    return 0;
}

VSIM_EXPORT int vsim_mach_msg(void* msg, int option, uint32_t sendSize, uint32_t /*rcvSize*/, uint32_t /*rcvName*/,
                              uint32_t timeoutMs, uint32_t /*notify*/) {
    // 24 bytes is the size of a Mach message header; the destination port is read from offset 8
    // within it.
    if (!msg || !(option & MACH_SEND_MSG) || sendSize < 24) return MACH_SEND_INVALID_DATA;
    const auto* bytes = static_cast<const uint8_t*>(msg);
    bool workspace = false;
    Services* s = byPort(get32(bytes + 8), &workspace);
    if (!s || !workspace) return MACH_SEND_INVALID_DEST;
    // Sleeps for the sender's time-out, or for an hour (3600000 ms) when none was asked for. It
    // returns ahead of the journal, so a message nobody took leaves no line.
    if (s->workspace == Workspace::stuck) {
        // Nobody takes the message: without a time-out the sender would wait for good.
        usleep((option & MACH_SEND_TIMEOUT ? timeoutMs : 3600000u) * 1000u);
        return MACH_SEND_TIMED_OUT;
    }
    // Journalled before its contents are looked at, so messages that do not turn the screen are
    // recorded too. The 80 bytes asked for below cover the value read at 76.
    journal(s, ojson{{"via", "orientation"}, {"bytes", hex(bytes, sendSize)}});
    if (sendSize >= 80 && get32(bytes + 20) == 123 && get32(bytes + 24) == 0x20032 && get32(bytes + 72) == 4)
        vdevOrient(s->device, get32(bytes + 76));
    return 0;
}

VSIM_EXPORT int vsim_device_hid_open(void* device, char* err, size_t errLen) {
    copyText("", err, errLen);
    if (!services(device)->noHidClient) return 0;
    copyText("device is not booted", err, errLen);
    return -1;
}

VSIM_EXPORT int vsim_device_hid_receive(void* device, const uint8_t* bytes, size_t size, char* err, size_t errLen) {
    copyText("", err, errLen);
    Services* s = services(device);
    // Comes before the configured error, so the journal also shows messages the device refused.
    journal(s, ojson{{"via", "indigo"}, {"bytes", hex(bytes, size)}});
    if (s->hasIndigoError) {
        copyText(s->indigoError, err, errLen);
        return -1;
    }
    // A touch message: the builder's kind at 52 (1 down or moving, 2 up), the point at 60 and 68.
    if (size == 320 && get32(bytes + 24) == 144 && bytes[28] == 2 && get32(bytes + 52) == 1)
        vdevDrawMark(device, getD(bytes + 60), getD(bytes + 68));
    return 0;
}

VSIM_EXPORT void* xpc_endpoint_create_mach_port_4sim(uint32_t port, int, int) {
    // byPort() leaves this untouched for an unknown port. Only a digitizer port yields an
    // endpoint, which is part of the device's Services and not the caller's to free.
    bool workspace = true;
    Services* s = byPort(port, &workspace);
    return s && !workspace ? &s->endpoint : nullptr;
}

VSIM_EXPORT void* xpc_connection_create_from_endpoint(void* endpoint) {
    if (!endpoint) return nullptr;
    // A new connection is neither enabled nor resumed; both calls must come before a message is
    // delivered.
    auto* c = new Connection;
    c->services = static_cast<Endpoint*>(endpoint)->services;
    std::lock_guard<std::mutex> g(c->services->m);
    c->services->connections.push_back(c);
    return c;
}

VSIM_EXPORT void xpc_connection_enable_sim2host_4sim(void* connection) {
    auto* c = static_cast<Connection*>(connection);
    std::lock_guard<std::mutex> g(c->m);
    c->enabled = true;
}

VSIM_EXPORT void vsim_xpc_set_event_handler(void* connection, void* ctx, vsim_xpc_event fn) {
    auto* c = static_cast<Connection*>(connection);
    // invalidate() reads the pair under the same lock, so it never sees a context with another
    // handler's function. A handler set after the connection ended is not called.
    std::lock_guard<std::mutex> g(c->m);
    c->handlerCtx = ctx;
    c->handler = fn;
}

VSIM_EXPORT void vsim_xpc_resume(void* connection) {
    auto* c = static_cast<Connection*>(connection);
    std::lock_guard<std::mutex> g(c->m);
    c->resumed = true;
}

VSIM_EXPORT void vsim_xpc_cancel(void* connection) { invalidate(static_cast<Connection*>(connection)); }

// Delivers one encoded message. With a reply callback it is a probe, answered as the device's
// options say; without one it counts towards dtu-gone-after. Callbacks run with no lock held.
VSIM_EXPORT void vsim_xpc_send(void* connection, const uint8_t* bytes, size_t size, void* replyCtx,
                               vsim_xpc_reply reply) {
    auto* c = static_cast<Connection*>(connection);
    Services* s = c->services;
    bool lost, dead;
    {
        std::lock_guard<std::mutex> g(c->m);
        // A connection that is not usable from the host, not resumed, or dead loses the message; a
        // reply then comes only as an error, when the connection ends.
        dead = c->invalid;
        lost = dead || !c->enabled || !c->resumed;
        // Kept for invalidate() to answer. Enabling or resuming later does not send the message
        // again.
        if (lost && reply && !dead) c->pending.emplace_back(replyCtx, reply);
    }
    if (lost) {
        // On a dead connection the pending list has already been emptied, so a reply put there
        // would not be answered; it fails at once instead.
        if (reply && dead) reply(replyCtx, 0);
        return;
    }
    ojson m;
    const uint8_t* p = bytes;
    // The dictionary must fill the buffer exactly: bytes left over make the message bad. A bad
    // message is neither journalled nor acted on, and its reply is an error whatever the probe
    // option says.
    bool ok = decode(p, bytes + size, m, 0) && p == bytes + size;
    if (ok) {
        journal(s, ojson{{"via", "digitizer"}, {"message", m}});
        actOnDigitizer(s, m);
    }
    if (reply) {
        Probe probe;
        {
            std::lock_guard<std::mutex> g(s->m);
            probe = ok ? s->probe : Probe::error;
        }
        if (probe == Probe::silent) {
            std::lock_guard<std::mutex> g(c->m);
            c->pending.emplace_back(replyCtx, reply);
            return;
        }
        reply(replyCtx, probe == Probe::answer ? 1 : 0);
        // The reply goes out first, so the sender sees a working service and then loses it.
        if (probe == Probe::answer && s->dtuGoneAfter == 0) invalidate(c);
        return;
    }
    bool gone;
    {
        std::lock_guard<std::mutex> g(c->m);
        // Counted per connection, so a new one starts afresh. With dtu-gone-after=2 the second
        // message is still journalled and acted on, and then the connection ends.
        gone = ++c->sentPastProbe == s->dtuGoneAfter;
    }
    // Done outside the block above because invalidate() locks c->m itself.
    if (gone) invalidate(c);
}
