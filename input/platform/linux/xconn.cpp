/*
 * Opens one XCB connection on first use and bounds waits on the server by a deadline and a stop
 * flag. For a request already queued, xWaitReply polls for the answer in short steps; for library
 * calls that block by themselves, xGuardedCall runs a watchdog thread beside them. The first
 * failure is kept in gState, after which xConnection returns null and the lookups here give empty
 * results. A stop ends waits early until xExiting is called; from then on an interrupted
 * connection can be used again, with a shorter deadline, for the work done at exit.
 */
#include "xconn.h"

#include <poll.h>
#include <xcb/xcbext.h>
#include <sys/socket.h>

#include <condition_variable>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

xcb_connection_t* gConn = nullptr;
xcb_window_t gRoot = 0;
bool gTried = false;
XDisplayState gState = XDisplayState::ok;
// This type may be written from a signal handler, which a plain bool does not guarantee.
volatile std::sig_atomic_t gStop = 0;
bool gExiting = false;

// After a stop, the exit path still puts the keyboard back, but does not wait long for it.
constexpr std::chrono::milliseconds kExitAfterStopDeadline{500};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

Clock::duration deadlineNow() {
    if (gExiting && gStop != 0) return kExitAfterStopDeadline;
    return kDisplayDeadline;
}

// True when waiting should end now because of a stop request.
bool stopEndsWait() { return gStop != 0 && !gExiting; }

// Once a wait was cut short by a stop, the exit path may still use the connection.
bool usable() { return gState == XDisplayState::ok || (gExiting && gState == XDisplayState::interrupted); }

// The first reason stays: a connection error noticed after notAnswering does not replace it.
void giveUp(XDisplayState why) {
    if (gState == XDisplayState::ok) gState = why;
}

// xcb_connect reads the server's greeting with no time limit, so it runs on a helper thread that
// is abandoned (and cleans up after itself) if the greeting does not come in time.
struct ConnectAttempt {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    xcb_connection_t* conn = nullptr;
    int screen = 0;
};

xcb_connection_t* connectWithDeadline(int* screen) {
    // Shared ownership, because the detached helper can outlive this call and still needs the
    // mutex and flags.
    auto attempt = std::make_shared<ConnectAttempt>();
    std::thread([attempt] {
        int s = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &s);
        std::lock_guard<std::mutex> lock(attempt->m);
        // Checked under the lock that also covers setting it, so exactly one side ends up with the
        // connection: the helper closes it here, or the caller receives it.
        if (attempt->abandoned) {
            xcb_disconnect(c);
            return;
        }
        attempt->conn = c;
        attempt->screen = s;
        attempt->done = true;
        attempt->cv.notify_all();
    }).detach();
    auto deadline = Clock::now() + kDisplayDeadline;
    std::unique_lock<std::mutex> lock(attempt->m);
    while (!attempt->done) {
        if (gStop != 0) {
            giveUp(XDisplayState::interrupted);
            break;
        }
        if (Clock::now() >= deadline) {
            giveUp(XDisplayState::notAnswering);
            break;
        }
        // Releases the lock so the helper can store its result. The 10 ms limit is needed because
        // setting gStop notifies nobody.
        attempt->cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (!attempt->done) {
        attempt->abandoned = true;
        return nullptr;
    }
    *screen = attempt->screen;
    return attempt->conn;
}

void noteBroken() {
    if (gConn != nullptr && xcb_connection_has_error(gConn) != 0) giveUp(XDisplayState::lost);
}

xcb_get_property_reply_t* propertyReply(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    xcb_connection_t* c = xConnection();
    if (c == nullptr || prop == XCB_ATOM_NONE) return nullptr;
    return xReply<xcb_get_property_reply_t>(xcb_get_property(c, 0, w, prop, type, 0, 1 << 20));
}

}  // namespace

xcb_connection_t* xConnection() {
    if (!gTried) {
        gTried = true;
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || name[0] == '\0') {
            gState = XDisplayState::none;
            return nullptr;
        }
        int screen = 0;
        xcb_connection_t* c = connectWithDeadline(&screen);
        if (c == nullptr) return nullptr;
        // xcb_connect reports failure through a connection object in an error state, not null, and
        // that object must still be disconnected.
        if (xcb_connection_has_error(c) != 0) {
            xcb_disconnect(c);
            gState = XDisplayState::none;
            return nullptr;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // For a DISPLAY of ":0.1", screen is 1 and one step is made; rem is 0 if the server has no
        // such screen.
        for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) {
            xcb_disconnect(c);
            gState = XDisplayState::none;
            return nullptr;
        }
        gRoot = it.data->root;
        gConn = c;
    }
    noteBroken();
    return usable() ? gConn : nullptr;
}

xcb_connection_t* xConnectionIfOpen() {
    noteBroken();
    return usable() ? gConn : nullptr;
}

// Unlike xConnectionIfOpen, this still returns the connection after an interrupted wait even
// before xExiting.
xcb_connection_t* xConnectionAlive() {
    noteBroken();
    return gState == XDisplayState::ok || gState == XDisplayState::interrupted ? gConn : nullptr;
}

xcb_window_t xRoot() { return gRoot; }

XDisplayState xDisplayState() {
    noteBroken();
    return gState;
}

void* xWaitReply(unsigned int sequence, xcb_generic_error_t** error) {
    if (error != nullptr) *error = nullptr;
    xcb_connection_t* c = gConn;
    if (c == nullptr) return nullptr;
    noteBroken();
    if (!usable()) {
        // Lets XCB drop the answer when it arrives; otherwise it would be kept for a caller that
        // has left.
        xcb_discard_reply(c, sequence);
        return nullptr;
    }
    // The request may still sit in XCB's output buffer, and polling does not send it.
    if (xcb_flush(c) <= 0) {
        noteBroken();
        return nullptr;
    }
    auto deadline = Clock::now() + deadlineNow();
    for (;;) {
        void* r = nullptr;
        xcb_generic_error_t* e = nullptr;
        // Nonzero also covers an error answer: r is then null, and e is handed to the caller to
        // free, or freed here if no one asked for it.
        if (xcb_poll_for_reply(c, sequence, &r, &e) != 0) {
            if (e != nullptr) {
                if (error != nullptr) {
                    *error = e;
                } else {
                    std::free(e);
                }
            }
            return r;
        }
        if (xcb_connection_has_error(c) != 0) {
            noteBroken();
            return nullptr;
        }
        XDisplayState why = XDisplayState::ok;
        if (stopEndsWait()) why = XDisplayState::interrupted;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Tested after the stop, so an expired deadline is recorded as notAnswering even when both
        // apply.
        if (left.count() <= 0) why = XDisplayState::notAnswering;
        if (why != XDisplayState::ok) {
            giveUp(why);
            xcb_discard_reply(c, sequence);
            return nullptr;
        }
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        // With 300 ms left this sleeps at most 10 ms, with 4 left at most 4, so a stop is noticed
        // soon.
        poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 10)));
    }
}

// The server handles a client's requests in order, so this reply shows that the earlier ones were
// processed.
bool xSync() {
    if (gConn == nullptr) return false;
    auto r = reply(xReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(gConn)));
    return r != nullptr;
}

// Does not run call at all without a connection, so callers must preset their results.
void xGuardedCall(void (*call)(void*), void* context) {
    if (xConnection() == nullptr) return;
    struct Watch {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } watch;
    const int fd = xcb_get_file_descriptor(gConn);
    const auto deadline = Clock::now() + deadlineNow();
    // Written by the watchdog and read only after the join. The watchdog leaves gState alone,
    // since no lock protects it.
    XDisplayState why = XDisplayState::ok;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watch.m);
        while (!watch.done) {
            // Only the deadline shuts the connection: after a mere stop request the run still
            // needs it to let go of the keys it holds.
            if (Clock::now() >= deadline) why = XDisplayState::notAnswering;
            if (why != XDisplayState::ok) {
                // The library's own wait sees the connection end and returns.
                shutdown(fd, SHUT_RDWR);
                return;
            }
            watch.cv.wait_for(lock, std::chrono::milliseconds(10));
        }
    });
    call(context);
    {
        std::lock_guard<std::mutex> lock(watch.m);
        watch.done = true;
        watch.cv.notify_all();
    }
    watchdog.join();
    if (why != XDisplayState::ok) giveUp(why);
    noteBroken();
}

bool xHasExtension(xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* data = nullptr;
    // The first lookup of an extension blocks for the server's answer with no time limit of its
    // own, hence the guard.
    xGuarded([&] { data = xcb_get_extension_data(gConn, ext); });
    return data != nullptr && data->present != 0 && xConnection() != nullptr;
}

bool xPause(unsigned int ms) {
    if (stopEndsWait()) {
        giveUp(XDisplayState::interrupted);
        return false;
    }
    // Sleeps at most 5 ms per call: asking for 20 gives 5,000,000 ns. Longer waits take repeated
    // calls, each checking for a stop.
    timespec ts{0, static_cast<long>(std::min(ms, 5u)) * 1000000};
    nanosleep(&ts, nullptr);
    return xConnectionIfOpen() != nullptr && !stopEndsWait();
}

void xStopRequested() { gStop = 1; }

bool xStopWasRequested() { return gStop != 0; }

void xExiting() { gExiting = true; }

xcb_atom_t xAtom(const char* name, bool onlyIfExists) {
    xcb_connection_t* c = xConnection();
    if (c == nullptr) return XCB_ATOM_NONE;
    auto r = reply(xReply<xcb_intern_atom_reply_t>(
        xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<uint16_t>(std::string_view(name).size()), name)));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> xStringProperty(xcb_window_t w, xcb_atom_t prop) {
    auto r = reply(propertyReply(w, prop, XCB_GET_PROPERTY_TYPE_ANY));
    if (!r || r->format != 8) return std::nullopt;
    // The value has no terminating zero, so its length is passed along.
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

std::optional<std::vector<uint32_t>> xCardinalProperty(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto r = reply(propertyReply(w, prop, type));
    if (!r || r->format != 32 || r->type != type) return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes: 12 bytes make 3 values.
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}
