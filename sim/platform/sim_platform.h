// Everything sornel-sim needs from the system and from the simulator frameworks. The bridge's logic
// calls only these; each backend folder (linux/, later mac/) implements all of them. Beside each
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
// Object references are borrowed from the framework and stay valid for the whole run.

using Obj = void*;

// NSClassFromString(name) != nil
bool classExists(const char* name);
// [SimServiceContext sharedServiceContextForDeveloperDir:error:]; on failure null, and *error the
// error's localizedDescription ("" when no error came back).
Obj serviceContext(const std::string& developerDir, std::string* error);
// [context defaultDeviceSetWithError:], same failure convention.
Obj defaultDeviceSet(Obj context, std::string* error);
// [set devices].count and [set devices][i]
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
    Obj descriptor = nullptr;   // null when the port does not answer `descriptor`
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

}  // namespace simp
