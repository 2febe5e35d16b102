// Serial queues, the global queue, timers, semaphores and parking straight on libdispatch, and
// the clock on mach_absolute_time.
#include <dispatch/dispatch.h>
#include <mach/mach_time.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "../sim_platform.h"

namespace simp {

namespace {

dispatch_queue_t queueOf(Queue* q) { return reinterpret_cast<dispatch_queue_t>(q); }
dispatch_source_t sourceOf(Timer* t) { return reinterpret_cast<dispatch_source_t>(t); }
dispatch_semaphore_t semaphoreOf(Semaphore* s) { return reinterpret_cast<dispatch_semaphore_t>(s); }

// A delta from now; one beyond what dispatch_time can add means never.
dispatch_time_t after(uint64_t ns) {
    if (ns > static_cast<uint64_t>(INT64_MAX)) return DISPATCH_TIME_FOREVER;
    return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ns));
}

}  // namespace

Queue* queueCreate(const char* label) {
    return reinterpret_cast<Queue*>(dispatch_queue_create(label, DISPATCH_QUEUE_SERIAL));
}

void queueSync(Queue* q, void* ctx, Work work) { dispatch_sync_f(queueOf(q), ctx, work); }

void queueAsync(Queue* q, void* ctx, Work work) { dispatch_async_f(queueOf(q), ctx, work); }

void globalAsync(void* ctx, Work work) {
    dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_USER_INTERACTIVE, 0), ctx, work);
}

Timer* timerStart(Queue* q, uint64_t intervalNs, uint64_t leewayNs, void* ctx, Work work) {
    dispatch_source_t t = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queueOf(q));
    if (t == nullptr) return nullptr;
    // The handler receives the source's context.
    dispatch_set_context(t, ctx);
    dispatch_source_set_event_handler_f(t, work);
    dispatch_source_set_timer(t, DISPATCH_TIME_NOW, intervalNs, leewayNs);
    dispatch_resume(t);
    return reinterpret_cast<Timer*>(t);
}

void timerCancel(Timer* t) {
    if (t == nullptr) return;
    dispatch_source_cancel(sourceOf(t));
    dispatch_release(sourceOf(t));
}

Semaphore* semCreate(long count) { return reinterpret_cast<Semaphore*>(dispatch_semaphore_create(count)); }

void semSignal(Semaphore* s) { dispatch_semaphore_signal(semaphoreOf(s)); }

bool semWait(Semaphore* s, uint64_t timeoutNs) { return dispatch_semaphore_wait(semaphoreOf(s), after(timeoutNs)) == 0; }

// libdispatch aborts when a semaphore is released with a value below the one it was created
// with, so one created with a count is destroyed only once every successful wait was signalled back.
void semDestroy(Semaphore* s) {
    if (s != nullptr) dispatch_release(semaphoreOf(s));
}

namespace {
StopSignalFn stopFn = nullptr;
}  // namespace

void onStopSignals(StopSignalFn fn) {
    stopFn = fn;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal source sees the signal only once its default action no longer ends the process.
        signal(s, SIG_IGN);
        dispatch_source_t src = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(s), 0,
                                                       dispatch_get_global_queue(QOS_CLASS_USER_INTERACTIVE, 0));
        if (src == nullptr) continue;
        // The handler receives the source's context: here, its signal number. The source stays
        // for the whole run.
        dispatch_set_context(src, reinterpret_cast<void*>(static_cast<intptr_t>(s)));
        dispatch_source_set_event_handler_f(src, [](void* ctx) { stopFn(static_cast<int>(reinterpret_cast<intptr_t>(ctx))); });
        dispatch_resume(src);
    }
}

void parkForever() { dispatch_main(); }

uint64_t monotonicNs() {
    static const mach_timebase_info_data_t base = [] {
        mach_timebase_info_data_t b{};
        mach_timebase_info(&b);
        return b;
    }();
    // In 128 bits: ticks times numer overflows 64 bits after a few days on some machines.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(mach_absolute_time()) * base.numer / base.denom);
}

void sleepMs(unsigned ms) { usleep(ms * 1000u); }

}  // namespace simp
