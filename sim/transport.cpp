// The input transports and orientation: Indigo messages through SimulatorKit's legacy HID client,
// XPC dictionaries to the device's digitizer service, and the orientation mach message to the
// device's workspace port.
#include <atomic>
#include <cstring>

#include "bridge.h"

const char* const HID_CLIENT_CLASSES[2] = {"SimulatorKit.SimDeviceLegacyHIDClient",
                                           "_TtC12SimulatorKit24SimDeviceLegacyHIDClient"};
const char* const DTU_FEATURE = "com.apple.coredevice.feature.remote.hid.digitizer";
const char* const WORKSPACE_SERVICE = "PurpleWorkspacePort";

std::atomic<bool> gDtuGone{false};

namespace {

constexpr int DTU_ATTEMPTS = 5;

// Indigo and mach messages are in the machine's own (little-endian) order.
void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
void put64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }

// The touch message: a header the device does not read, the record size and count, two event
// records. Record 1 is the builder's message from BUILT_COPY_FROM on, behind its own type and time;
// record 2 is a copy of record 1 marked as the second of the pair.
constexpr uint32_t TOUCH_RECORD_SIZE = 144;
constexpr size_t TOUCH_RECORD_SIZE_AT = 24;
constexpr size_t TOUCH_RECORD_COUNT_AT = 28;
constexpr uint8_t TOUCH_RECORD_COUNT = 2;
constexpr size_t TOUCH_RECORD1_AT = 32;
constexpr size_t TOUCH_RECORD2_AT = TOUCH_RECORD1_AT + TOUCH_RECORD_SIZE;
constexpr size_t RECORD_TYPE_AT = 0;  // within a record
constexpr uint32_t RECORD_TYPE_TOUCH = 11;
constexpr size_t RECORD_TIME_AT = 4;
constexpr size_t RECORD_INDEX_AT = 16;  // record 2 only
constexpr size_t RECORD_PHASE_AT = 20;  // record 2 only
constexpr uint32_t RECORD2_INDEX = 1;
constexpr uint32_t RECORD2_PHASE = 2;
constexpr size_t BUILT_COPY_FROM = 48;
constexpr size_t BUILT_COPY_SIZE = 112;  // to the end of the builder's 160 bytes
constexpr size_t TOUCH_POINT_AT = 60;    // two doubles, in the builder's message and in record 1
// IndigoHIDMessageForMouseNSEvent's target for the touch screen, and its unit size.
constexpr uint32_t MOUSE_TARGET_TOUCHSCREEN = 50;
constexpr double UNIT_SIDE = 1.0;

// The orientation message: a mach header, then the event at EVENT_AT.
constexpr size_t MACH_BITS_AT = 0, MACH_SIZE_AT = 4, MACH_REMOTE_PORT_AT = 8, MACH_ID_AT = 20;
constexpr uint32_t MACH_BITS_COPY_SEND = 19;  // MACH_MSG_TYPE_COPY_SEND for the remote port, no local port
constexpr uint32_t ORIENT_MESSAGE_ID = 123;
constexpr size_t ORIENT_EVENT_AT = 24;
constexpr uint32_t ORIENT_EVENT = 0x20032;
constexpr size_t ORIENT_VALUE_SIZE_AT = 72, ORIENT_VALUE_AT = 76;
constexpr uint32_t ORIENT_VALUE_SIZE = 4;

constexpr uint64_t CONSUMER_USAGE_PAGE = 12;  // HID consumer page: the buttons' usages
constexpr uint64_t DTU_TARGET_SCREEN = 0;
constexpr unsigned DTU_RETRY_SLEEP_MS = 2000;
constexpr uint64_t PROBE_WAIT_NS = 4'000'000'000ull;
constexpr int MACH_SEND_MSG_WITH_TIMEOUT = 0x11;  // MACH_SEND_MSG | MACH_SEND_TIMEOUT
constexpr uint32_t ORIENT_SEND_TIMEOUT_MS = 2000;

std::string orDefault(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

std::atomic<int> pendingSends{0};

// Signalled each time the last send under way completes.
simp::Semaphore* sendsIdle() {
    static simp::Semaphore* const s = simp::semCreate(0);
    return s;
}

void hidSendDone(void*, const char* error) {
    if (error) fail(std::string("HID send: ") + error);
    if (pendingSends.fetch_sub(1) == 1) simp::semSignal(sendsIdle());
}

// The connection of each attempt carries its attempt number, so a late event of a connection given
// up on is told apart from one of the connection in use.
std::atomic<int> gOpenAttempt{0};

// Signalled when a connection given up on has been reported invalid.
simp::Semaphore* cancelSeen() {
    static simp::Semaphore* const s = simp::semCreate(0);
    return s;
}
// Its report is awaited, so it comes before the next attempt and before "ready".
constexpr uint64_t CANCEL_REPORT_WAIT_NS = 1'000'000'000ull;

// Held while "ready" or a loss is reported, so that the two agree. Bounded: a reader that stalls
// the output for longer costs the order of the two records, never a hang.
simp::Semaphore* readyLock() {
    static simp::Semaphore* const s = simp::semCreate(1);
    return s;
}
constexpr uint64_t READY_LOCK_WAIT_NS = 10'000'000'000ull;

void dtuEvent(void* ctx, simp::XpcEvent event) {
    if (event != simp::XpcEvent::connectionInvalid) return;
    bool held = simp::semWait(readyLock(), READY_LOCK_WAIT_NS);
    bool inUse = static_cast<int>(reinterpret_cast<intptr_t>(ctx)) == gOpenAttempt.load();
    if (inUse) gDtuGone = true;  // before the error: input after it is refused
    fail("the digitizer service went away");
    if (held) simp::semSignal(readyLock());
    if (!inUse) simp::semSignal(cancelSeen());
}

// Shared by the waiting start-up thread and the reply handler: a reply may come after the wait
// has given up, so whichever lets go last frees it.
struct Probe {
    simp::Semaphore* sem = simp::semCreate(0);
    std::atomic<bool> answered{false};
    std::atomic<int> refs{2};
};

void dropProbe(Probe* p) {
    if (p->refs.fetch_sub(1) == 1) {
        simp::semDestroy(p->sem);
        delete p;
    }
}

void probeReply(void* ctx, bool isDictionary) {
    auto* p = static_cast<Probe*>(ctx);
    p->answered = isDictionary;
    simp::semSignal(p->sem);
    dropProbe(p);
}

}  // namespace

// ---- Indigo ----

bool openHid(std::string* message) {
    const char* found = nullptr;
    for (const char* name : HID_CLIENT_CLASSES) {
        if (simp::classExists(name)) {
            found = name;
            break;
        }
    }
    if (!found) {
        *message = "SimDeviceLegacyHIDClient is missing";
        return false;
    }
    std::string error;
    simp::Obj client = simp::hidClientCreate(found, gDevice, &error);
    if (!client) {
        *message = "no HID client: " + orDefault(error, "unknown");
        return false;
    }
    gHid = client;
    return true;
}

void sendIndigo(void* message) {
    std::string reason;
    pendingSends.fetch_add(1);
    if (!simp::hidClientSend(gHid, message, gHidQ, nullptr, hidSendDone, &reason)) {
        pendingSends.fetch_sub(1);  // no completion follows a send that raised
        fail("HID send raised: " + reason);
    }
}

void emitReady(bool hid, const std::string& hidError) {
    bool held = simp::semWait(readyLock(), READY_LOCK_WAIT_NS);
    if (hid && gDtuGone) emit(readyEvent(false, "the digitizer service went away"));
    else emit(readyEvent(hid, hidError));
    if (held) simp::semSignal(readyLock());
}

bool waitForSends(uint64_t timeoutNs) {
    uint64_t end = simp::monotonicNs() + timeoutNs;
    while (pendingSends.load() > 0) {
        uint64_t now = simp::monotonicNs();
        if (now >= end) return false;
        simp::semWait(sendsIdle(), end - now);
    }
    return true;
}

void assembleTouch(uint8_t out[TOUCH_MESSAGE_SIZE], const uint8_t* built, uint64_t time) {
    std::memset(out, 0, TOUCH_MESSAGE_SIZE);
    put32(out + TOUCH_RECORD_SIZE_AT, TOUCH_RECORD_SIZE);
    out[TOUCH_RECORD_COUNT_AT] = TOUCH_RECORD_COUNT;
    uint8_t* record1 = out + TOUCH_RECORD1_AT;
    put32(record1 + RECORD_TYPE_AT, RECORD_TYPE_TOUCH);
    put64(record1 + RECORD_TIME_AT, time);
    std::memcpy(out + BUILT_COPY_FROM, built + BUILT_COPY_FROM, BUILT_COPY_SIZE);
    uint8_t* record2 = out + TOUCH_RECORD2_AT;
    std::memcpy(record2, record1, TOUCH_RECORD_SIZE);
    put32(record2 + RECORD_INDEX_AT, RECORD2_INDEX);
    put32(record2 + RECORD_PHASE_AT, RECORD2_PHASE);
}

void indigoTouch(double x, double y, uint32_t kind, uint32_t edge) {
    const double point[2] = {x, y};
    auto* built = static_cast<uint8_t*>(mouseFn(point, nullptr, MOUSE_TARGET_TOUCHSCREEN, kind, edge, UNIT_SIDE, UNIT_SIDE));
    if (!built) return;
    // The builder scales the point by the unit size; the fraction itself is what the device takes.
    std::memcpy(built + TOUCH_POINT_AT, point, sizeof point);
    auto* message = static_cast<uint8_t*>(simp::indigoAlloc(TOUCH_MESSAGE_SIZE));
    if (message) assembleTouch(message, built, simp::machAbsoluteTime());
    simp::indigoFree(built);
    if (message) sendIndigo(message);
}

// ---- Digitizer ----

simp::XObj dtuMessage(const char* messageType, simp::XObj payload, bool barrier) {
    simp::XObj m = simp::xdictCreate();
    simp::xdictSetString(m, "messageType", messageType);
    simp::xdictSetBool(m, "isBarrier", barrier);
    simp::xdictSetString(m, "featureIdentifier", DTU_FEATURE);
    simp::xdictSetValue(m, "payload", payload);
    return m;
}

void dtuSend(const char* messageType, simp::XObj payload) {
    simp::XObj m = dtuMessage(messageType, payload, false);
    simp::xpcConnectionSendMessage(gDtu, m);
    simp::xdictRelease(m);
}

void dtuKey(int32_t usage, uint32_t state) {
    simp::XObj p = simp::xdictCreate();
    simp::xdictSetUint64(p, "usageCode", static_cast<uint64_t>(static_cast<int64_t>(usage)));
    simp::xdictSetUint64(p, "state", state);
    dtuSend("IndigoKeyboardButtonEvent", p);
    simp::xdictRelease(p);
}

void dtuButton(uint32_t usage, uint32_t state) {
    simp::XObj p = simp::xdictCreate();
    simp::xdictSetUint64(p, "usagePage", CONSUMER_USAGE_PAGE);
    simp::xdictSetUint64(p, "usageCode", usage);
    simp::xdictSetUint64(p, "state", state);
    dtuSend("IndigoButtonEvent", p);
    simp::xdictRelease(p);
}

void dtuTouch(double x, double y, uint32_t eventType, uint32_t edge) {
    simp::XObj point = simp::xdictCreate();
    simp::xdictSetDouble(point, "x", x);
    simp::xdictSetDouble(point, "y", y);
    simp::XObj p = simp::xdictCreate();
    simp::xdictSetValue(p, "pointOne", point);
    simp::xdictSetUint64(p, "eventType", eventType);
    simp::xdictSetUint64(p, "edge", edge);
    simp::xdictSetUint64(p, "target", DTU_TARGET_SCREEN);
    dtuSend("IndigoDigitizerEvent", p);
    simp::xdictRelease(point);
    simp::xdictRelease(p);
}

bool openDtu(std::string* message) {
    auto createEndpoint = reinterpret_cast<EndpointCreateFn>(simp::defaultSym("xpc_endpoint_create_mach_port_4sim"));
    auto connectionFrom =
        reinterpret_cast<ConnectionFromEndpointFn>(simp::defaultSym("xpc_connection_create_from_endpoint"));
    auto enableSim2Host = reinterpret_cast<EnableSim2HostFn>(simp::defaultSym("xpc_connection_enable_sim2host_4sim"));
    if (!createEndpoint || !connectionFrom || !enableSim2Host) {
        *message = "this macOS has no simulator XPC bridge";
        return false;
    }
    for (int attempt = 1; attempt <= DTU_ATTEMPTS; ++attempt) {
        // Between attempts, not after the last one.
        if (attempt > 1) simp::sleepMs(DTU_RETRY_SLEEP_MS);
        std::string error;
        uint32_t port = simp::deviceLookup(gDevice, DTU_FEATURE, &error);
        if (port == 0) {
            *message = "the digitizer service is not up: " + orDefault(error, "no port");
            continue;
        }
        simp::XObj endpoint = createEndpoint(port, 0, 0);
        simp::XObj connection = endpoint ? connectionFrom(endpoint) : nullptr;
        if (!connection) {
            *message = "could not open the digitizer service";
            return false;
        }
        enableSim2Host(connection);
        gOpenAttempt = attempt;
        simp::xpcConnectionSetEventHandler(connection, reinterpret_cast<void*>(static_cast<intptr_t>(attempt)), dtuEvent);
        simp::xpcConnectionResume(connection);

        auto* probe = new Probe;
        simp::XObj payload = simp::xdictCreate();
        // Letting go of no key: answered, and nothing happens on the device.
        simp::xdictSetUint64(payload, "usageCode", 0);
        simp::xdictSetUint64(payload, "state", PRESS_UP);
        simp::XObj m = dtuMessage("IndigoKeyboardButtonEvent", payload, true);
        simp::xpcConnectionSendMessageWithReply(connection, m, gHidQ, probe, probeReply);
        simp::xdictRelease(m);
        simp::xdictRelease(payload);
        bool answered = simp::semWait(probe->sem, PROBE_WAIT_NS) && probe->answered;
        dropProbe(probe);
        if (answered) {
            gDtu = connection;
            return true;
        }
        gOpenAttempt = 0;  // its cancellation is not the loss of the connection in use
        simp::xpcConnectionCancel(connection);
        simp::semWait(cancelSeen(), CANCEL_REPORT_WAIT_NS);
        *message = "the digitizer service did not answer (attempt " + std::to_string(attempt) + ")";
    }
    return false;
}

// ---- Orientation ----

void assembleOrientation(uint8_t out[ORIENT_MESSAGE_SIZE], uint32_t port, uint32_t value) {
    std::memset(out, 0, ORIENT_MESSAGE_SIZE);
    put32(out + MACH_BITS_AT, MACH_BITS_COPY_SEND);
    put32(out + MACH_SIZE_AT, ORIENT_MESSAGE_SIZE);
    put32(out + MACH_REMOTE_PORT_AT, port);
    put32(out + MACH_ID_AT, ORIENT_MESSAGE_ID);
    put32(out + ORIENT_EVENT_AT, ORIENT_EVENT);
    put32(out + ORIENT_VALUE_SIZE_AT, ORIENT_VALUE_SIZE);
    put32(out + ORIENT_VALUE_AT, value);
}

bool orient(uint32_t value, std::string* message) {
    std::string unused;
    uint32_t port = simp::deviceLookup(gDevice, WORKSPACE_SERVICE, &unused);
    if (port == 0) {
        *message = "PurpleWorkspacePort is not up yet";
        return false;
    }
    alignas(8) uint8_t msg[ORIENT_MESSAGE_SIZE];
    assembleOrientation(msg, port, value);
    int rc = simp::machMsg(msg, MACH_SEND_MSG_WITH_TIMEOUT, ORIENT_MESSAGE_SIZE, 0, 0, ORIENT_SEND_TIMEOUT_MS, 0);
    if (rc != 0) {
        *message = "orientation send failed (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}
