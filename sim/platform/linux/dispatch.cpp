// Serial queues, the global queue, timers and semaphores on plain threads: the small part of
// libdispatch the bridge uses.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../sim_platform.h"

namespace simp {

namespace {

struct Item {
    void* ctx;
    Work work;
};

}  // namespace

struct Queue {
    std::string label;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Item> items;
    bool busy = false;  // an item is running, on the worker or inline in a queueSync caller
};

void queueAsync(Queue* q, void* ctx, Work work) {
    {
        std::lock_guard<std::mutex> g(q->m);
        q->items.push_back({ctx, work});
    }
    q->cv.notify_one();
}

namespace {

void drain(Queue* q) {
    for (;;) {
        Item it;
        {
            std::unique_lock<std::mutex> g(q->m);
            q->cv.wait(g, [q] { return !q->items.empty() && !q->busy; });
            it = q->items.front();
            q->items.pop_front();
            q->busy = true;
        }
        it.work(it.ctx);
        {
            std::lock_guard<std::mutex> g(q->m);
            q->busy = false;
        }
        q->cv.notify_all();
    }
}

struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void* ctx;
    Work work;
};

}  // namespace

Queue* queueCreate(const char* label) {
    // Queues live for the whole run, as the bridge's three do.
    auto* q = new Queue;
    q->label = label;
    std::thread(drain, q).detach();
    return q;
}

void queueSync(Queue* q, void* ctx, Work work) {
    // As libdispatch does: an idle queue runs the work on the calling thread, which saves two
    // thread switches per record; the queue stays taken meanwhile, so nothing else runs on it.
    {
        std::unique_lock<std::mutex> g(q->m);
        if (!q->busy && q->items.empty()) {
            q->busy = true;
            g.unlock();
            work(ctx);
            g.lock();
            q->busy = false;
            g.unlock();
            q->cv.notify_all();
            return;
        }
    }
    Done d;
    d.ctx = ctx;
    d.work = work;
    queueAsync(q, &d, [](void* c) {
        auto* dd = static_cast<Done*>(c);
        dd->work(dd->ctx);
        std::lock_guard<std::mutex> g(dd->m);
        dd->done = true;
        dd->cv.notify_one();
    });
    std::unique_lock<std::mutex> g(d.m);
    d.cv.wait(g, [&d] { return d.done; });
}

void globalAsync(void* ctx, Work work) { std::thread(work, ctx).detach(); }

namespace {

struct TimerState {
    Queue* q;
    uint64_t interval;
    void* ctx;
    Work work;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> pending{false};
    std::mutex m;
    std::condition_variable cv;
};

struct Fire {
    std::shared_ptr<TimerState> t;
};

void fire(void* c) {
    std::unique_ptr<Fire> f(static_cast<Fire*>(c));
    f->t->pending.store(false);
    if (!f->t->cancelled.load()) f->t->work(f->t->ctx);
}

void tick(std::shared_ptr<TimerState> t) {
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    const auto step = std::chrono::nanoseconds(t->interval);
    for (;;) {
        {
            std::unique_lock<std::mutex> g(t->m);
            t->cv.wait_until(g, next, [&t] { return t->cancelled.load(); });
        }
        if (t->cancelled.load()) return;
        // One tick outstanding at most: ticks due while the queue is busy are merged.
        if (!t->pending.exchange(true)) queueAsync(t->q, new Fire{t}, fire);
        next += step;
        auto now = clock::now();
        if (next < now) next = now + step;
    }
}

}  // namespace

struct Timer {
    std::shared_ptr<TimerState> state;
};

Timer* timerStart(Queue* q, uint64_t intervalNs, uint64_t /*leewayNs*/, void* ctx, Work work) {
    auto t = std::make_shared<TimerState>();
    t->q = q;
    t->interval = intervalNs ? intervalNs : 1;
    t->ctx = ctx;
    t->work = work;
    std::thread(tick, t).detach();
    return new Timer{t};
}

void timerCancel(Timer* timer) {
    if (!timer) return;
    {
        std::lock_guard<std::mutex> g(timer->state->m);
        timer->state->cancelled.store(true);
    }
    timer->state->cv.notify_all();
    delete timer;
}

struct Semaphore {
    std::mutex m;
    std::condition_variable cv;
    long count;
};

Semaphore* semCreate(long count) { return new Semaphore{{}, {}, count}; }

void semSignal(Semaphore* s) {
    {
        std::lock_guard<std::mutex> g(s->m);
        ++s->count;
    }
    s->cv.notify_one();
}

bool semWait(Semaphore* s, uint64_t timeoutNs) {
    std::unique_lock<std::mutex> g(s->m);
    if (!s->cv.wait_for(g, std::chrono::nanoseconds(timeoutNs), [s] { return s->count > 0; })) return false;
    --s->count;
    return true;
}

void semDestroy(Semaphore* s) { delete s; }

void onStopSignals(StopSignalFn fn) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    // Blocked here, before any other thread is made, so every thread inherits the mask and only
    // the waiting thread ever takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, fn] {
        for (;;) {
            int signo = 0;
            if (sigwait(&set, &signo) == 0) fn(signo);
        }
    }).detach();
}

void parkForever() {
    for (;;) pause();
}

uint64_t monotonicNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void sleepMs(unsigned ms) { usleep(ms * 1000u); }

}  // namespace simp
