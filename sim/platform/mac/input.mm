// The input transports' calls on macOS: SimulatorKit's Indigo client and the device's services
// through the Objective-C runtime, the orientation message through mach_msg, and XPC dictionaries
// and connections straight on libxpc. Built without ARC: what is created here is released by the
// caller through the platform's own calls. Every block is called after the call that hands it
// over has returned, so each is handed over as a heap copy, which is safe whether or not the
// receiver copies it itself; the blocks capture plain values only.
#import <Foundation/Foundation.h>
#include <Block.h>
#include <dispatch/dispatch.h>
#include <dlfcn.h>
#include <mach/mach_time.h>
#include <mach/message.h>
#include <xpc/xpc.h>

#include <cstdlib>
#include <string>

#include "../sim_platform.h"
#include "coresimulator.h"

namespace simp {

namespace {

std::string text(NSString* s) {
    const char* utf8 = s != nil ? s.UTF8String : nullptr;
    return utf8 != nullptr ? utf8 : "";
}

// What an exception raised by a framework says about itself.
std::string reasonOf(id raised) {
    std::string reason;
    if ([raised isKindOfClass:[NSException class]]) reason = text([(NSException*)raised reason]);
    return reason.empty() ? "unknown" : reason;
}

dispatch_queue_t queueOf(Queue* q) { return reinterpret_cast<dispatch_queue_t>(q); }
xpc_object_t xobj(XObj o) { return static_cast<xpc_object_t>(o); }
xpc_connection_t xconn(XObj c) { return static_cast<xpc_connection_t>(c); }

}  // namespace

void* defaultSym(const char* name) { return dlsym(RTLD_DEFAULT, name); }

uint64_t machAbsoluteTime() { return mach_absolute_time(); }

uint32_t deviceLookup(Obj device, const char* name, std::string* error) {
    @autoreleasepool {
        NSError* err = nil;
        mach_port_t port = 0;
        std::string raised;
        @try {
            port = [(id<SornelSimDevice>)device lookup:@(name) error:&err];
        } @catch (id e) {
            // A device that is going away may raise rather than answer: the service is not there.
            port = 0;
            err = nil;
            raised = reasonOf(e);
        }
        if (error != nullptr) *error = port != 0 ? "" : err != nil ? text(err.localizedDescription) : raised;
        return port;
    }
}

int machMsg(void* msg, int option, uint32_t sendSize, uint32_t rcvSize, uint32_t rcvName, uint32_t timeoutMs,
            uint32_t notify) {
    return mach_msg(static_cast<mach_msg_header_t*>(msg), option, sendSize, rcvSize, rcvName, timeoutMs, notify);
}

// ---- Indigo client ----

Obj hidClientCreate(const char* className, Obj device, std::string* error) {
    @autoreleasepool {
        NSError* err = nil;
        id<SornelSimHIDClient> client = nil;
        std::string raised;
        @try {
            Class cls = NSClassFromString(@(className));
            // alloc and init: the reference is ours, kept for the whole run.
            client = [(id<SornelSimHIDClient>)[cls alloc] initWithDevice:(id<SornelSimDevice>)device error:&err];
        } @catch (id e) {
            client = nil;
            err = nil;
            raised = reasonOf(e);
        }
        if (error != nullptr) *error = client != nil ? "" : err != nil ? text(err.localizedDescription) : raised;
        return client;
    }
}

void* indigoAlloc(size_t size) { return std::calloc(1, size); }

void indigoFree(void* message) { std::free(message); }

bool hidClientSend(Obj client, void* message, Queue* q, void* ctx, HidCompletion done, std::string* raised) {
    @autoreleasepool {
        void (^completion)(NSError*) = Block_copy(^(NSError* e) {
            @autoreleasepool {
                if (e == nil) {
                    done(ctx, nullptr);
                } else {
                    std::string description = text(e.localizedDescription);
                    done(ctx, description.c_str());
                }
            }
        });
        bool sent = true;
        @try {
            [(id<SornelSimHIDClient>)client sendWithMessage:message
                                               freeWhenDone:YES
                                            completionQueue:queueOf(q)
                                                 completion:completion];
        } @catch (id e) {
            // Whether the client took the message before raising is unknown: it is left to it.
            sent = false;
            *raised = reasonOf(e);
        }
        Block_release(completion);
        return sent;
    }
}

// ---- XPC dictionaries ----

XObj xdictCreate() { return xpc_dictionary_create(nullptr, nullptr, 0); }
void xdictSetString(XObj d, const char* key, const char* value) {
    xpc_dictionary_set_string(xobj(d), key, value != nullptr ? value : "");
}
void xdictSetBool(XObj d, const char* key, bool value) { xpc_dictionary_set_bool(xobj(d), key, value); }
void xdictSetUint64(XObj d, const char* key, uint64_t value) { xpc_dictionary_set_uint64(xobj(d), key, value); }
void xdictSetDouble(XObj d, const char* key, double value) { xpc_dictionary_set_double(xobj(d), key, value); }
void xdictSetValue(XObj d, const char* key, XObj value) { xpc_dictionary_set_value(xobj(d), key, xobj(value)); }
void xdictRelease(XObj d) { xpc_release(xobj(d)); }

// ---- XPC connections ----

void xpcConnectionSetEventHandler(XObj c, void* ctx, XpcEventFn fn) {
    if (c == nullptr) return;
    xpc_handler_t handler = Block_copy(^(xpc_object_t e) {
        XpcEvent event = XpcEvent::message;
        if (xpc_get_type(e) == XPC_TYPE_ERROR)
            event = e == XPC_ERROR_CONNECTION_INVALID ? XpcEvent::connectionInvalid : XpcEvent::otherError;
        fn(ctx, event);
    });
    xpc_connection_set_event_handler(xconn(c), handler);
    Block_release(handler);
}

void xpcConnectionResume(XObj c) {
    if (c != nullptr) xpc_connection_resume(xconn(c));
}

void xpcConnectionCancel(XObj c) {
    if (c != nullptr) xpc_connection_cancel(xconn(c));
}

void xpcConnectionSendMessage(XObj c, XObj msg) {
    if (c != nullptr) xpc_connection_send_message(xconn(c), xobj(msg));
}

void xpcConnectionSendMessageWithReply(XObj c, XObj msg, Queue* q, void* ctx, XpcReplyFn fn) {
    if (c == nullptr) return;
    // The reply, or the error that stands for it (the connection cancelled or invalid), comes once.
    xpc_handler_t handler = Block_copy(^(xpc_object_t reply) {
        fn(ctx, xpc_get_type(reply) == XPC_TYPE_DICTIONARY);
    });
    xpc_connection_send_message_with_reply(xconn(c), xobj(msg), queueOf(q), handler);
    Block_release(handler);
}

}  // namespace simp
