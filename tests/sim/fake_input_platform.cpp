/*
 * Replaces the platform layer under the input code with a recorder, so that a test can check what
 * was sent and in which order without a simulator. Functions that matter to a test append a line
 * to gFake.calls and keep copies of their data, and they take their answers from fields of gFake
 * that the test sets beforehand. XPC dictionaries are heap-allocated json objects, and the
 * endpoint and connection are just the addresses of two ints. Completions and replies are
 * delivered through queueAsync, after the call that caused them has recorded its data. Call
 * resetFakeInput before a new scenario, since all this state is global.
 */
#include "fake_input_platform.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

FakeInput gFake;

namespace {

using json = nlohmann::json;

// Byte counts of live indigoAlloc messages, which hidClientSend needs because it is given only a
// pointer.
std::map<void*, size_t>& sizes() {
    static std::map<void*, size_t> s;
    return s;
}

// Valid only for objects from xdictCreate; the endpoint and connection are ints, not json.
json& dict(simp::XObj d) { return *static_cast<json*>(d); }

// Stand-ins for the three bridge functions.
int gEndpoint, gConnection;
simp::XObj endpointCreate(uint32_t port, int a, int b) {
    gFake.calls.push_back("endpoint " + std::to_string(port) + " " + std::to_string(a) + " " + std::to_string(b));
    return gFake.endpointCreated ? &gEndpoint : nullptr;
}
// A wrong endpoint still yields the connection; the mistake shows only in the call log.
simp::XObj connectionFrom(simp::XObj endpoint) {
    gFake.calls.push_back(endpoint == &gEndpoint ? "connection" : "connection from something else");
    return &gConnection;
}
void enable(simp::XObj c) { gFake.calls.push_back(c == &gConnection ? "enable" : "enable something else"); }

// Owns a copy of the error text, so changing gFake after the send does not alter a completion
// already queued.
struct Done {
    simp::HidCompletion done;
    void* ctx;
    std::string error;
};

}  // namespace

// The size map lives outside gFake and is cleared too, as a reused address could otherwise pick up
// an old size.
void resetFakeInput() {
    gFake = FakeInput{};
    sizes().clear();
}

namespace simp {

// With bridgeFunctions off every lookup fails; otherwise an unknown name still gives null.
void* defaultSym(const char* name) {
    if (!gFake.bridgeFunctions) return nullptr;
    std::string n = name;
    if (n == "xpc_endpoint_create_mach_port_4sim") return reinterpret_cast<void*>(&endpointCreate);
    if (n == "xpc_connection_create_from_endpoint") return reinterpret_cast<void*>(&connectionFrom);
    if (n == "xpc_connection_enable_sim2host_4sim") return reinterpret_cast<void*>(&enable);
    return nullptr;
}

// Each reading is one more than the last, so timestamps are distinct and predictable.
uint64_t machAbsoluteTime() { return gFake.clock++; }

uint32_t deviceLookup(Obj, const char* name, std::string* error) {
    gFake.calls.push_back(std::string("lookup ") + name);
    *error = gFake.port ? "" : gFake.lookupError;
    // Port 0 stands for a failed lookup, and only then is the error text filled in.
    return gFake.port;
}

int machMsg(void* msg, int option, uint32_t sendSize, uint32_t rcvSize, uint32_t rcvName, uint32_t timeoutMs,
            uint32_t notify) {
    gFake.calls.push_back("mach");
    auto* b = static_cast<uint8_t*>(msg);
    // Copies sendSize bytes during the call, so the caller may reuse its buffer afterwards.
    gFake.machBytes.assign(b, b + sendSize);
    gFake.machArgs = {static_cast<uint32_t>(option), sendSize, rcvSize, rcvName, timeoutMs, notify};
    return gFake.machResult;
}

Obj hidClientCreate(const char*, Obj, std::string*) { return nullptr; }

void* indigoAlloc(size_t size) {
    void* p = std::calloc(1, size);
    sizes()[p] = size;
    return p;
}

void indigoFree(void* message) {
    gFake.calls.push_back("free");
    // Kept for comparing addresses only; the memory is gone when this returns.
    gFake.freed.push_back(message);
    sizes().erase(message);
    std::free(message);
}

// Takes ownership of message on both paths, so the caller must not free it even when this returns
// false.
bool hidClientSend(Obj, void* message, Queue* q, void* ctx, HidCompletion done, std::string* raised) {
    gFake.calls.push_back("hid-send");
    if (gFake.sendRaises) {
        // As if the client had taken the message before raising: the bridge never frees one it
        // handed over.
        sizes().erase(message);
        std::free(message);
        *raised = "message must not be NULL";
        // No completion is queued on this path: done is not called, and the caller learns of the
        // failure from the result and raised.
        return false;
    }
    auto* b = static_cast<uint8_t*>(message);
    auto found = sizes().find(message);
    size_t n = found == sizes().end() ? 64 : found->second;  // builder messages: 64 bytes
    gFake.hidMessages.emplace_back(b, b + n);
    gFake.hidSentAtNs.push_back(monotonicNs());
    sizes().erase(message);
    std::free(message);
    // The text passed to done lives only until the callback returns, because the Done object is
    // deleted then. An empty sendError is reported as null, meaning success.
    queueAsync(q, new Done{done, ctx, gFake.sendError}, [](void* c) {
        std::unique_ptr<Done> d(static_cast<Done*>(c));
        d->done(d->ctx, d->error.empty() ? nullptr : d->error.c_str());
    });
    return true;
}

XObj xdictCreate() { return new json(json::object()); }
void xdictSetString(XObj d, const char* key, const char* value) { dict(d)[key] = value; }
void xdictSetBool(XObj d, const char* key, bool value) { dict(d)[key] = value; }
void xdictSetUint64(XObj d, const char* key, uint64_t value) { dict(d)[key] = value; }
void xdictSetDouble(XObj d, const char* key, double value) { dict(d)[key] = value; }
// Stores a copy, so the caller still releases its own value, and later changes to that value do
// not show in d.
void xdictSetValue(XObj d, const char* key, XObj value) { dict(d)[key] = dict(value); }
void xdictRelease(XObj d) { delete static_cast<json*>(d); }

// Only stores the callback; a test raises an event by calling gFake.handler with handlerCtx
// itself.
void xpcConnectionSetEventHandler(XObj, void* ctx, XpcEventFn fn) {
    gFake.calls.push_back("handler");
    gFake.handler = fn;
    gFake.handlerCtx = ctx;
}
void xpcConnectionResume(XObj) { gFake.calls.push_back("resume"); }
void xpcConnectionCancel(XObj) { gFake.calls.push_back("cancel"); }
void xpcConnectionSendMessage(XObj c, XObj msg) {
    gFake.calls.push_back(c == &gConnection ? "send" : "send elsewhere");
    gFake.messages.push_back(dict(msg));
}

namespace {
struct Reply {
    XpcReplyFn fn;
    void* ctx;
    bool isDictionary;
};
}  // namespace

void xpcConnectionSendMessageWithReply(XObj, XObj msg, Queue* q, void* ctx, XpcReplyFn fn) {
    gFake.calls.push_back("send-with-reply");
    gFake.messages.push_back(dict(msg));
    gFake.replyQueue = q;
    // Negative: the message is recorded but no reply ever comes. 1 replies with a dictionary; 0,
    // or another positive value, replies with something else.
    if (gFake.replyDictionary < 0) return;
    queueAsync(q, new Reply{fn, ctx, gFake.replyDictionary == 1}, [](void* c) {
        std::unique_ptr<Reply> r(static_cast<Reply*>(c));
        r->fn(r->ctx, r->isDictionary);
    });
}

}  // namespace simp
