// The input transports' system calls on Linux: the virtual frameworks hold the Indigo client, the
// device's services and their ports, and the XPC connections; XPC dictionaries are values of our
// own, sent in the frameworks' wire encoding.
#include <dlfcn.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../sim_platform.h"
#include "vframeworks/vsim_api.h"

namespace simp {

namespace {

// Requests go out through functions found by name in the process, so the frameworks must already
// be loaded globally; a missing one gives null, zero, an error or no action. Answers come back
// through callbacks that do no work of their own: they wrap the result in a heap item and
// queueAsync carries it to a queue, where a unique_ptr frees it once the caller's function
// returns. Dictionaries are kept as ordered entries and become bytes only when sent.
template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

constexpr size_t kErrLen = 1024;
// What machMsg returns when there is no function to call, so that the caller sees a failed send
// and not 0, which is success in Mach.
constexpr int MACH_SEND_INVALID_DEST = 0x10000003;

}  // namespace

void* defaultSym(const char* name) { return dlsym(RTLD_DEFAULT, name); }

uint64_t machAbsoluteTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // One tick is one nanosecond here: 2 s and 5 ns give 2000000005. The monotonic clock does not
    // jump when the wall clock is set, so differences between readings stay meaningful.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t deviceLookup(Obj device, const char* name, std::string* error) {
    auto f = fn<decltype(&vsim_device_lookup)>("vsim_device_lookup");
    char err[kErrLen] = "";
    // Port 0 means the lookup failed. The error text is empty if the function or the device was
    // missing, so test the port.
    uint32_t port = f && device ? f(device, name, err, sizeof err) : 0;
    if (error) *error = err;
    return port;
}

int machMsg(void* msg, int option, uint32_t sendSize, uint32_t rcvSize, uint32_t rcvName, uint32_t timeoutMs,
            uint32_t notify) {
    auto f = fn<decltype(&vsim_mach_msg)>("vsim_mach_msg");
    return f ? f(msg, option, sendSize, rcvSize, rcvName, timeoutMs, notify) : MACH_SEND_INVALID_DEST;
}

// ---- Indigo client ----

Obj hidClientCreate(const char* /*className: the virtual SimulatorKit has one client class*/, Obj device,
                    std::string* error) {
    auto f = fn<decltype(&vsim_hid_client_create)>("vsim_hid_client_create");
    char err[kErrLen] = "";
    Obj client = f && device ? f(device, err, sizeof err) : nullptr;
    if (error) *error = err;
    return client;
}

void* indigoAlloc(size_t size) {
    auto f = fn<decltype(&vsim_message_alloc)>("vsim_message_alloc");
    return f ? f(size) : nullptr;
}

void indigoFree(void* message) {
    auto f = fn<decltype(&vsim_message_free)>("vsim_message_free");
    if (f) f(message);
}

namespace {

// A completion on its way to the caller's queue.
struct HidDone {
    // Holds its own copy of the error text, because it is read later, on another queue, after the
    // client's callback has returned.
    HidDone(void* c, HidCompletion d) : ctx(c), done(d) {}
    void* ctx;
    HidCompletion done;
    bool failed = false;
    std::string error;
};

void hidDoneOnQueue(void* c) {
    std::unique_ptr<HidDone> d(static_cast<HidDone*>(c));
    // The error pointer is valid only during this call, since d and its string are destroyed on
    // return. Null means success.
    d->done(d->ctx, d->failed ? d->error.c_str() : nullptr);
}

// Lives on the stack of hidClientSend, so the client has to report completion before its send
// function returns. A null pending records that ownership has passed to the queue.
struct HidSendCtx {
    Queue* q;
    HidDone* pending;
};

void hidDoneFromClient(void* c, const char* error) {
    auto* s = static_cast<HidSendCtx*>(c);
    if (error) {
        s->pending->failed = true;
        s->pending->error = error;
    }
    // The result must be filled in before this line: the queue may run and delete the item at
    // once, so afterwards the pointer is only cleared and not followed.
    queueAsync(s->q, s->pending, hidDoneOnQueue);
    s->pending = nullptr;
}

}  // namespace

bool hidClientSend(Obj client, void* message, Queue* q, void* ctx, HidCompletion done, std::string* raised) {
    auto f = fn<decltype(&vsim_hid_client_send)>("vsim_hid_client_send");
    if (!f) {
        *raised = "SimulatorKit has no HID client";
        return false;
    }
    // Allocated only once the function is known to exist; the early return above leaves nothing to
    // free, and done is not called.
    HidSendCtx s{q, new HidDone(ctx, done)};
    char err[kErrLen] = "";
    if (f(client, message, &s, hidDoneFromClient, err, sizeof err) != 0) {
        // If the completion was already queued, pending is null and this delete does nothing, so
        // the item is not freed twice.
        delete s.pending;
        *raised = err;
        return false;
    }
    delete s.pending;  // null when the completion was handed on, as it always is
    return true;
}

// ---- XPC dictionaries ----

namespace {

struct XDict;

// The type letter says which value field counts; the others keep their defaults. The nested
// dictionary is held by shared_ptr, which allows XDict to be incomplete here and lets copies of an
// entry share it.
struct XEntry {
    XEntry(const char* k, char t) : key(k), type(t) {}
    std::string key;
    char type;  // 's', 'b', 'u', 'd', 'D'
    std::string s;
    uint64_t u = 0;
    double d = 0;
    std::shared_ptr<const XDict> dict;
};

struct XDict {
    std::vector<XEntry> entries;
};

XDict* asDict(XObj o) { return static_cast<XDict*>(o); }

// Setting a key again replaces the whole entry in place, so keys stay unique, the order is that of
// first insertion and no value of the old type remains. The reference lasts only until the next
// insertion, which may move the vector, so the setters write through it at once.
XEntry& slot(XObj d, const char* key, char type) {
    auto& es = asDict(d)->entries;
    for (auto& e : es) {
        if (e.key == key) {
            e = XEntry(key, type);
            return e;
        }
    }
    es.emplace_back(key, type);
    return es.back();
}

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

void put32(std::vector<uint8_t>& out, uint32_t v) { put(out, &v, 4); }

// Writes the entry count, then for each entry the key's length, its bytes, the type letter and the
// value. Numbers are in host byte order. With only "a" set to true that makes 4 + 4 + 1 + 1 + 1 =
// 11 bytes. Strings carry a length and no terminator.
void encode(const XDict& d, std::vector<uint8_t>& out) {
    put32(out, static_cast<uint32_t>(d.entries.size()));
    for (const auto& e : d.entries) {
        put32(out, static_cast<uint32_t>(e.key.size()));
        put(out, e.key.data(), e.key.size());
        out.push_back(static_cast<uint8_t>(e.type));
        switch (e.type) {
            case 's':
                put32(out, static_cast<uint32_t>(e.s.size()));
                put(out, e.s.data(), e.s.size());
                break;
            case 'b': out.push_back(static_cast<uint8_t>(e.u ? 1 : 0)); break;
            case 'u': put(out, &e.u, 8); break;
            case 'd': put(out, &e.d, 8); break;
            // This is 'D', whose pointer xdictSetValue fills as soon as it makes the slot. Each
            // nested dictionary is a copy taken earlier, so no cycle can form and the recursion
            // ends.
            default: encode(*e.dict, out); break;
        }
    }
}

}  // namespace

XObj xdictCreate() { return new XDict; }
void xdictSetString(XObj d, const char* key, const char* value) { slot(d, key, 's').s = value ? value : ""; }
void xdictSetBool(XObj d, const char* key, bool value) { slot(d, key, 'b').u = value ? 1 : 0; }
void xdictSetUint64(XObj d, const char* key, uint64_t value) { slot(d, key, 'u').u = value; }
void xdictSetDouble(XObj d, const char* key, double value) { slot(d, key, 'd').d = value; }
// A copy stands for XPC's retained reference: the bridge never changes a dictionary once set.
void xdictSetValue(XObj d, const char* key, XObj value) {
    // Later changes to value do not show in d, and the caller still has to release value itself.
    slot(d, key, 'D').dict = std::make_shared<const XDict>(*asDict(value));
}
void xdictRelease(XObj d) { delete asDict(d); }

// ---- XPC connections ----

namespace {

// The handler of one connection and its own serial queue (a connection's target queue).
struct Handler {
    Queue* q;
    void* ctx;
    XpcEventFn fn;
};

// Owns the event but only points to the handler, which serves later events too and so must not be
// freed with the item.
struct EventItem {
    Handler* h;
    XpcEvent event;
};

void eventOnQueue(void* c) {
    std::unique_ptr<EventItem> e(static_cast<EventItem*>(c));
    e->h->fn(e->h->ctx, e->event);
}

void eventFromDevice(void* c, int kind) {
    auto* h = static_cast<Handler*>(c);
    // Only kinds 1 and 2 are errors; any other number is passed on as a message.
    XpcEvent e = kind == 1 ? XpcEvent::connectionInvalid : kind == 2 ? XpcEvent::otherError : XpcEvent::message;
    queueAsync(h->q, new EventItem{h, e}, eventOnQueue);
}

// Made for one send and freed by replyOnQueue after the reply function has run, so it can serve a
// single reply.
struct ReplyItem {
    Queue* q;
    void* ctx;
    XpcReplyFn fn;
    bool isDictionary = false;
};

void replyOnQueue(void* c) {
    std::unique_ptr<ReplyItem> r(static_cast<ReplyItem*>(c));
    r->fn(r->ctx, r->isDictionary);
}

void replyFromDevice(void* c, int isDictionary) {
    auto* r = static_cast<ReplyItem*>(c);
    r->isDictionary = isDictionary != 0;
    queueAsync(r->q, r, replyOnQueue);
}

void send(XObj c, XObj msg, void* replyCtx, vsim_xpc_reply reply) {
    auto f = fn<decltype(&vsim_xpc_send)>("vsim_xpc_send");
    std::vector<uint8_t> bytes;
    // The dictionary is flattened before the call, so the caller may release msg once this
    // returns. The buffer is local and goes away then too, so the receiver must have finished with
    // it or copied it by that time.
    encode(*asDict(msg), bytes);
    if (f && c) f(c, bytes.data(), bytes.size(), replyCtx, reply);
}

}  // namespace

void xpcConnectionSetEventHandler(XObj c, void* ctx, XpcEventFn handler) {
    auto f = fn<decltype(&vsim_xpc_set_event_handler)>("vsim_xpc_set_event_handler");
    // Handlers live as long as their connections: for the whole run.
    if (f && c) f(c, new Handler{queueCreate("sornel.sim.xpc"), ctx, handler}, eventFromDevice);
}

void xpcConnectionResume(XObj c) {
    auto f = fn<decltype(&vsim_xpc_resume)>("vsim_xpc_resume");
    if (f && c) f(c);
}

void xpcConnectionCancel(XObj c) {
    auto f = fn<decltype(&vsim_xpc_cancel)>("vsim_xpc_cancel");
    if (f && c) f(c);
}

void xpcConnectionSendMessage(XObj c, XObj msg) { send(c, msg, nullptr, nullptr); }

void xpcConnectionSendMessageWithReply(XObj c, XObj msg, Queue* q, void* ctx, XpcReplyFn replyFn) {
    send(c, msg, new ReplyItem{q, ctx, replyFn}, replyFromDevice);
}

}  // namespace simp
