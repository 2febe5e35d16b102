// Everything sornel-sim needs from the system and from the simulator frameworks. The bridge's logic
// calls only these; each backend folder (linux/, mac/) implements all of them. Beside each
// declaration: the macOS call(s) it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simp {

// ---- Serial queues, the global queue, timers, semaphores, parking (libdispatch on macOS) ----

struct Queue;
struct Timer;
struct Semaphore;
using Work = void (*)(void* ctx);

// dispatch_queue_create(label, DISPATCH_QUEUE_SERIAL)
Queue* queueCreate(const char* label);
// dispatch_sync_f: runs work on the queue and returns when it has run.
void queueSync(Queue* q, void* ctx, Work work);
// dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_USER_INTERACTIVE, 0), ...)
void globalAsync(void* ctx, Work work);
// dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q) + dispatch_source_set_timer(
// DISPATCH_TIME_NOW, interval, leeway) + dispatch_source_set_event_handler_f + dispatch_resume.
// The first tick comes at once; ticks that fall due while one is pending are merged.
Timer* timerStart(Queue* q, uint64_t intervalNs, uint64_t leewayNs, void* ctx, Work work);
// dispatch_source_cancel + dispatch_release: no tick starts after this returns.
void timerCancel(Timer* t);
// dispatch_semaphore_create / _signal / _wait(dispatch_time(DISPATCH_TIME_NOW, timeoutNs));
// semWait answers true when signalled, false on time-out.
Semaphore* semCreate(long count);
void semSignal(Semaphore* s);
bool semWait(Semaphore* s, uint64_t timeoutNs);
void semDestroy(Semaphore* s);  // dispatch_release
// dispatch_main: the calling thread parks for good.
[[noreturn]] void parkForever();

// SIGTERM, SIGINT and SIGHUP: for each, signal(sig, SIG_IGN) +
// dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, sig, 0, global queue) with a handler calling
// fn(sig) + dispatch_resume. Called first thing, before any other thread exists (Linux: they are
// blocked in every thread and one thread of ours takes them with sigwait).
using StopSignalFn = void (*)(int signo);
void onStopSignals(StopSignalFn fn);

// Lambda conveniences over the plain-function forms above.
template <class F>
void queueSyncDo(Queue* q, F&& f) {
    queueSync(q, &f, [](void* c) { (*static_cast<F*>(c))(); });
}

// ---- Loading (dlfcn) ----

// dlopen(path, RTLD_NOW | RTLD_GLOBAL)
void* libOpen(const std::string& path);
// dlsym(handle, name)
void* libSym(void* handle, const char* name);
// Where the simulator frameworks live. macOS: "" (paths are absolute system paths). Linux: the
// virtual frameworks' root, SORNEL_SIM_ROOT when set, else the one found beside the program
// (installed layout first, then the build tree's).
std::string frameworksRoot();

// ---- CoreSimulator objects (Objective-C runtime on macOS) ----
// Each object a call here returns is the caller's own reference (retained for it on macOS), so it
// stays valid however the framework changes meanwhile; objRelease gives it back. The bridge keeps
// its service context, device set and device for the whole run, and gives back every other device,
// io object and descriptor once it is done with it: the screen search runs on every frame tick
// until the device has a screen.

using Obj = void*;

// [o release]; nothing for null. Linux: the virtual CoreSimulator counts the references it hands
// out and gets back.
void objRelease(Obj o);

// NSClassFromString(name) != nil
bool classExists(const char* name);
// [SimServiceContext sharedServiceContextForDeveloperDir:error:]; on failure null, and *error the
// error's localizedDescription ("" when no error came back).
Obj serviceContext(const std::string& developerDir, std::string* error);
// [context defaultDeviceSetWithError:], same failure convention.
Obj defaultDeviceSet(Obj context, std::string* error);
// [set devices].count and [set devices][i]. deviceAt reads one snapshot of [set devices] inside
// @try: null when i is past its end (a device went away meanwhile) or an exception was raised.
size_t deviceCount(Obj set);
Obj deviceAt(Obj set, size_t i);
// [[device UDID] UUIDString]
std::string deviceUdid(Obj device);
// [[NSBundle bundleForClass:NSClassFromString(@"SimDevice")] infoDictionary][@"CFBundleVersion"];
// false when the class or the key is absent.
bool coreSimulatorBundleVersion(std::string* version);

// [device io], null when the device has none.
Obj deviceIo(Obj device);
// [io ioPorts].count
size_t ioPortCount(Obj io);
// What a port offers, read in one go inside @try: [port respondsToSelector:@selector(descriptor)],
// [port descriptor], then on the descriptor respondsToSelector: framebufferSurface / ioSurface /
// state, and [[descriptor state] displayClass]. raised is true when an exception was caught.
struct PortInfo {
    Obj descriptor = nullptr;   // the caller's; null when the port does not answer `descriptor`
    bool hasFramebufferSurface = false;
    bool hasIoSurface = false;
    bool hasDisplayClass = false;  // the descriptor answers `state` and the state `displayClass`
    uint16_t displayClass = 0;
    bool raised = false;
};
PortInfo ioPort(Obj io, size_t i);

// ---- Surfaces (IOSurface on macOS) ----

struct Surface;
// [descriptor framebufferSurface] when answered and non-nil, else [descriptor ioSurface], inside
// @try; null when neither gives one or an exception was raised. The caller releases it (CFRelease).
Surface* descriptorSurface(Obj descriptor);
void surfaceRelease(Surface* s);                 // CFRelease
uint32_t surfaceSeed(Surface* s);                // IOSurfaceGetSeed
uint32_t surfaceId(Surface* s);                  // IOSurfaceGetID: unique while the surface lives
size_t surfaceWidth(Surface* s);                 // IOSurfaceGetWidth
size_t surfaceHeight(Surface* s);                // IOSurfaceGetHeight
size_t surfaceBytesPerRow(Surface* s);           // IOSurfaceGetBytesPerRow
void surfaceLockReadOnly(Surface* s);            // IOSurfaceLock(s, kIOSurfaceLockReadOnly, NULL)
void surfaceUnlockReadOnly(Surface* s);          // IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, NULL)
const uint8_t* surfaceBaseAddress(Surface* s);   // IOSurfaceGetBaseAddress

// ---- Scaling and JPEG (CoreGraphics bitmap context + ImageIO on macOS) ----

// The bytes of the last frame made by frameScale/frameEncode. `data` points at the JPEG file and
// `headroom` writable bytes lie in front of it, for the record's headers.
struct Jpeg {
    uint8_t* data = nullptr;
    size_t size = 0;
};
// CGBitmapContextCreate(w, h, 8, 0, sRGB, 0x2002) + CGContextSetInterpolationQuality(Medium) +
// CGImageCreate over the locked surface memory + CGContextDrawImage: scales W x H BGRA pixels
// (premultiplied alpha first, little-endian) to w x h into the encoder's own small buffer, reading
// the source once and copying nothing at full size. false when the buffer cannot be had.
bool frameScale(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w,
                uint32_t h);
// CGImageDestinationCreateWithData("public.jpeg") + AddImage(quality) + Finalize, on what the last
// frameScale produced. false when encoding fails.
bool frameEncodeScaled(double quality, size_t headroom, Jpeg* out);

// ---- Time ----

uint64_t monotonicNs();       // mach_absolute_time converted to ns
void sleepMs(unsigned ms);    // usleep(ms * 1000)

// ---- Memory ----

// Nothing on macOS, whose malloc hands blocks of over 127 KiB back to the system as they are
// freed. Other allocators are told to do the same, at start-up, before anything large is had.
void returnLargeBlocksWhenFreed();
// malloc_zone_pressure_relief(NULL, 0): hands freed heap pages back to the system.
void releaseFreeMemory();

// ---- Input transports and orientation (transport.cpp) ----

// dispatch_async_f(q, ctx, work): runs work on the queue later, in order with its other work.
void queueAsync(Queue* q, void* ctx, Work work);
// dlsym(RTLD_DEFAULT, name): a function of the images already loaded, or null.
void* defaultSym(const char* name);
// mach_absolute_time(): the raw monotonic clock. Linux: CLOCK_MONOTONIC in ns.
uint64_t machAbsoluteTime();

// [device lookup:name error:&e]: the mach port of a service inside the device; 0 when it is not
// there, with *error the error's localizedDescription ("" when no error came back).
uint32_t deviceLookup(Obj device, const char* name, std::string* error);
// mach_msg(msg, option, sendSize, rcvSize, rcvName, timeout, notify): the kern_return_t.
// Linux: the virtual device holds every port, so its CoreSimulator carries the message.
int machMsg(void* msg, int option, uint32_t sendSize, uint32_t rcvSize, uint32_t rcvName, uint32_t timeoutMs,
            uint32_t notify);

// The Indigo client, SimulatorKit's SimDeviceLegacyHIDClient.
// [[NSClassFromString(className) alloc] initWithDevice:device error:&e]; null on failure, and
// *error the error's localizedDescription ("" when no error came back).
Obj hidClientCreate(const char* className, Obj device, std::string* error);
// calloc(1, size) / free(): message buffers the client takes over (it learns their size as
// malloc_size does), and builder messages the bridge does not send. Linux: the virtual
// SimulatorKit's allocator, which remembers each size.
void* indigoAlloc(size_t size);
void indigoFree(void* message);
// The completion of one send: the NSError's localizedDescription, or null on success.
using HidCompletion = void (*)(void* ctx, const char* error);
// @try [client sendWithMessage:message freeWhenDone:YES completionQueue:q
// completion:^(NSError* e){ done(ctx, e ? e.localizedDescription.UTF8String : NULL); }]
// @catch: false, with *raised the exception's reason. The completion runs on q.
bool hidClientSend(Obj client, void* message, Queue* q, void* ctx, HidCompletion done, std::string* raised);

// XPC objects (xpc_object_t): dictionaries made here; endpoints and connections made by the
// simulator bridge functions the bridge finds with defaultSym.
using XObj = void*;
XObj xdictCreate();                                               // xpc_dictionary_create(NULL, NULL, 0)
void xdictSetString(XObj d, const char* key, const char* value);  // xpc_dictionary_set_string
void xdictSetBool(XObj d, const char* key, bool value);           // xpc_dictionary_set_bool
void xdictSetUint64(XObj d, const char* key, uint64_t value);     // xpc_dictionary_set_uint64
void xdictSetDouble(XObj d, const char* key, double value);       // xpc_dictionary_set_double
// xpc_dictionary_set_value: d keeps the value; the caller still releases its own reference.
void xdictSetValue(XObj d, const char* key, XObj value);
void xdictRelease(XObj d);                                        // xpc_release

// What arrives at a connection's event handler, from xpc_get_type(e) == XPC_TYPE_ERROR and
// e == XPC_ERROR_CONNECTION_INVALID.
enum class XpcEvent { message, connectionInvalid, otherError };
using XpcEventFn = void (*)(void* ctx, XpcEvent event);
// xpc_connection_set_event_handler(c, ^(xpc_object_t e){ fn(ctx, kind of e); }); the handler runs
// on the connection's own target queue.
void xpcConnectionSetEventHandler(XObj c, void* ctx, XpcEventFn fn);
void xpcConnectionResume(XObj c);                  // xpc_connection_resume
void xpcConnectionCancel(XObj c);                  // xpc_connection_cancel
void xpcConnectionSendMessage(XObj c, XObj msg);   // xpc_connection_send_message
// xpc_connection_send_message_with_reply(c, msg, q, ^(xpc_object_t r){
//     fn(ctx, xpc_get_type(r) == XPC_TYPE_DICTIONARY); }): the reply handler runs once, on q.
using XpcReplyFn = void (*)(void* ctx, bool isDictionary);
void xpcConnectionSendMessageWithReply(XObj c, XObj msg, Queue* q, void* ctx, XpcReplyFn fn);

}  // namespace simp
