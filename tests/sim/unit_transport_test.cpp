// The transport logic against a recording platform: the touch message byte by byte, messages
// passed on as built, key and button timing, send errors, the digitizer dictionaries and open
// sequence, the orientation message and its failures.
#include <cstring>

#include "fake_input_platform.h"
#include "message_fields.h"
#include "unit_fixture.h"

// The shared fixture's recording transport is not linked here: the real one is.
std::vector<Sent> gSent;
void* recordingKeyBuilder(int32_t, uint32_t) { return nullptr; }
void* recordingButtonBuilder(uint32_t, uint32_t, uint32_t) { return nullptr; }

namespace {

void run(const json& cmd) { simp::queueSyncDo(gHidQ, [&] { handleCommand(cmd); }); }

// Whatever the command queue still has to do (completions) is done when this returns.
void drain() {
    simp::queueSyncDo(gHidQ, [] {});
}


// A builder standing in for IndigoHIDMessageForMouseNSEvent: 160 bytes, every byte from 32 on set
// to its offset (so copies show where they came from), its arguments at 112.
struct MouseCall {
    double x, y;
    bool second;
    uint32_t target, kind, edge;
    double w, h;
};
std::vector<MouseCall> gMouseCalls;
void* gLastBuilt = nullptr;
bool gMouseNull = false;
void* mouseBuilder(const double* p, const double* p2, uint32_t target, uint32_t kind, uint32_t edge, double w, double h) {
    gMouseCalls.push_back({p[0], p[1], p2 != nullptr, target, kind, edge, w, h});
    if (gMouseNull) return nullptr;
    auto* m = static_cast<uint8_t*>(simp::indigoAlloc(160));
    for (size_t i = 32; i < 160; ++i) m[i] = static_cast<uint8_t>(i);
    gLastBuilt = m;
    return m;
}

void* keyBuilder(int32_t usage, uint32_t state) {
    auto* m = static_cast<uint8_t*>(simp::indigoAlloc(64));
    std::memcpy(m, &usage, 4);
    std::memcpy(m + 4, &state, 4);
    return m;
}
void* buttonBuilder(uint32_t code, uint32_t state, uint32_t target) {
    auto* m = static_cast<uint8_t*>(simp::indigoAlloc(64));
    uint32_t v[] = {code, state, target};
    std::memcpy(m, v, 12);
    return m;
}

int gClient;

class Transport : public BridgeUnit {
protected:
    void SetUp() override {
        BridgeUnit::SetUp();
        resetFakeInput();
        gMouseCalls.clear();
        gMouseNull = false;
        mouseFn = mouseBuilder;
        keyFn = keyBuilder;
        buttonFn = buttonBuilder;
        gHid = &gClient;
        gDtu = nullptr;
    }
};

std::vector<uint8_t> msg(uint32_t a, uint32_t b, uint32_t c = 0) {
    std::vector<uint8_t> m(64, 0);
    uint32_t v[] = {a, b, c};
    std::memcpy(m.data(), v, 12);
    return m;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// Expected messages are written out byte by byte, little-endian as on both kinds of Mac, so that an
// offset wrong in the bridge cannot be wrong in the same way here.
using Bytes = std::vector<uint8_t>;
Bytes zeros(size_t n) { return Bytes(n, 0); }
// The stand-in builder's bytes from..to-1: each holds its own offset.
Bytes builderBytes(size_t from, size_t to) {
    Bytes b;
    for (size_t i = from; i < to; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST_F(Transport, IndigoTouchMessageLayout) {
    gFake.clock = 0x1122334455667788ull;
    run(json{{"op", "touch"}, {"x", 0.25}, {"y", 0.75}, {"edge", 5}});
    run(json{{"op", "touch"}, {"phase", "up"}, {"x", 2}, {"y", -1}});
    drain();
    ASSERT_EQ(gMouseCalls.size(), 2u);
    EXPECT_EQ(gMouseCalls[0].x, 0.25);
    EXPECT_EQ(gMouseCalls[0].y, 0.75);
    EXPECT_FALSE(gMouseCalls[0].second);
    EXPECT_EQ(gMouseCalls[0].target, 50u);
    EXPECT_EQ(gMouseCalls[0].kind, 1u);
    EXPECT_EQ(gMouseCalls[0].edge, 5u);
    EXPECT_EQ(gMouseCalls[0].w, 1.0);
    EXPECT_EQ(gMouseCalls[0].h, 1.0);
    EXPECT_EQ(gMouseCalls[1].kind, 2u);
    EXPECT_EQ(gMouseCalls[1].x, 1.0);
    EXPECT_EQ(gMouseCalls[1].y, 0.0);
    // The builder's message is freed by the bridge, then the touch message goes to the client.
    EXPECT_EQ(gFake.calls, (std::vector<std::string>{"free", "hid-send", "free", "hid-send"}));
    ASSERT_EQ(gFake.hidMessages.size(), 2u);
    const std::vector<uint8_t>& m = gFake.hidMessages[0];
    const Bytes time = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    const Bytes x = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xd0, 0x3f};  // 0.25
    const Bytes y = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe8, 0x3f};  // 0.75
    const Bytes record1 = cat({
        {0x0b, 0x00, 0x00, 0x00},  // +0   type: touch (11)
        time,                      // +4   the clock at assembly
        zeros(4),                  // +12
        builderBytes(48, 60),      // +16  the builder's bytes 48 to 59
        x,                         // +28  the point, over the builder's bytes 60 to 75
        y,                         // +36
        builderBytes(76, 160),     // +44  the builder's bytes 76 to 159
        zeros(16),                 // +128 to the record's end
    });
    const Bytes record2 = cat({
        {0x0b, 0x00, 0x00, 0x00},  // +0   type: touch (11)
        time,                      // +4
        zeros(4),                  // +12
        {0x01, 0x00, 0x00, 0x00},  // +16  1: the second record of the pair
        {0x02, 0x00, 0x00, 0x00},  // +20  2
        builderBytes(56, 60),      // +24  the builder's bytes 56 to 59
        x,                         // +28
        y,                         // +36
        builderBytes(76, 160),     // +44
        zeros(16),                 // +128
    });
    const Bytes expect = cat({
        zeros(24),                 // 0    header, not read by the device
        {0x90, 0x00, 0x00, 0x00},  // 24   record size 144
        {0x02, 0x00, 0x00, 0x00},  // 28   record count 2
        record1,                   // 32
        record2,                   // 176
    });
    ASSERT_EQ(expect.size(), 320u);
    EXPECT_EQ(m, expect);
    EXPECT_EQ(u64(gFake.hidMessages[1], 36), 0x1122334455667789ull) << "a later touch, a later time";
    EXPECT_EQ(u64(gFake.hidMessages[1], 180), 0x1122334455667789ull);
    EXPECT_TRUE(events().empty());
}

TEST_F(Transport, NullTouchFromTheBuilderIsDroppedSilently) {
    gMouseNull = true;
    run(json{{"op", "touch"}, {"x", 0.5}, {"y", 0.5}, {"id", 1}});
    drain();
    EXPECT_EQ(gFake.calls, std::vector<std::string>{});
    EXPECT_EQ(events(), (std::vector<json>{{{"ev", "ack"}, {"op", "touch"}, {"id", 1}}}));
}

TEST_F(Transport, IndigoKeysAndButtonsAsBuiltWithTheirWaits) {
    uint64_t t0 = simp::monotonicNs();
    run(json{{"op", "key"}, {"usage", 4}, {"shift", true}});
    run(json{{"op", "button"}, {"name", "siri"}});
    drain();
    EXPECT_EQ(gFake.hidMessages, (std::vector<std::vector<uint8_t>>{msg(225, 1), msg(4, 1), msg(4, 2), msg(225, 2),
                                                                     msg(4194306, 1, 51), msg(4194306, 2, 51)}));
    auto& at = gFake.hidSentAtNs;
    ASSERT_EQ(at.size(), 6u);
    EXPECT_GE(ms(at[2] - at[1]), 7.9);   // key down to up
    EXPECT_GE(ms(at[4] - at[3]), 7.9);   // shift up, then 8 ms before the next command
    EXPECT_GE(ms(at[5] - at[4]), 59.9);  // button down to up
    EXPECT_LT(ms(at[5] - t0), 16 + 60 + 500);
}

TEST_F(Transport, IndigoSendErrorsAndRaisedSends) {
    gFake.sendError = "the device is locked";
    run(json{{"op", "key"}, {"usage", 40}, {"id", "k"}});
    drain();
    gFake.sendError.clear();
    gFake.sendRaises = true;
    run(json{{"op", "button"}, {"name", "lock"}, {"id", "b"}});
    drain();
    EXPECT_EQ(events(), (std::vector<json>{
                            {{"ev", "ack"}, {"op", "key"}, {"id", "k"}},
                            {{"ev", "error"}, {"error", "HID send: the device is locked"}},
                            {{"ev", "error"}, {"error", "HID send: the device is locked"}},
                            {{"ev", "error"}, {"error", "HID send raised: message must not be NULL"}},
                            {{"ev", "error"}, {"error", "HID send raised: message must not be NULL"}},
                            {{"ev", "ack"}, {"op", "button"}, {"id", "b"}},
                        }));
}

TEST_F(Transport, DigitizerOpensWithOneAnsweredProbe) {
    std::string message = "unchanged";
    ASSERT_TRUE(openDtu(&message));
    EXPECT_NE(gDtu, nullptr);
    EXPECT_EQ(gFake.calls, (std::vector<std::string>{"lookup com.apple.coredevice.feature.remote.hid.digitizer",
                                                      "endpoint 4660 0 0", "connection", "enable", "handler", "resume",
                                                      "send-with-reply"}));
    EXPECT_EQ(gFake.replyQueue, gHidQ);
    ASSERT_EQ(gFake.messages.size(), 1u);
    EXPECT_EQ(gFake.messages[0], (json{{"messageType", "IndigoKeyboardButtonEvent"},
                                       {"isBarrier", true},
                                       {"featureIdentifier", "com.apple.coredevice.feature.remote.hid.digitizer"},
                                       {"payload", {{"usageCode", 0}, {"state", 2}}}}));
    // The connection's handler reports its loss and nothing else.
    ASSERT_NE(gFake.handler, nullptr);
    gFake.handler(gFake.handlerCtx, simp::XpcEvent::message);
    gFake.handler(gFake.handlerCtx, simp::XpcEvent::otherError);
    gFake.handler(gFake.handlerCtx, simp::XpcEvent::connectionInvalid);
    EXPECT_EQ(events(), (std::vector<json>{{{"ev", "error"}, {"error", "the digitizer service went away"}}}));
}

TEST_F(Transport, DigitizerFailuresThatAreNotRetried) {
    std::string message;
    gFake.bridgeFunctions = false;
    EXPECT_FALSE(openDtu(&message));
    EXPECT_EQ(message, "this macOS has no simulator XPC bridge");
    EXPECT_TRUE(gFake.calls.empty());

    resetFakeInput();
    gFake.endpointCreated = false;
    EXPECT_FALSE(openDtu(&message));
    EXPECT_EQ(message, "could not open the digitizer service");
    EXPECT_EQ(gFake.calls, (std::vector<std::string>{"lookup com.apple.coredevice.feature.remote.hid.digitizer",
                                                      "endpoint 4660 0 0"}));
    EXPECT_EQ(gDtu, nullptr);
}

TEST_F(Transport, DigitizerMessagesForEveryKind) {
    std::string message;
    ASSERT_TRUE(openDtu(&message));
    gHid = gDtu;
    gUseDtu = true;
    gFake.messages.clear();
    run(json{{"op", "touch"}, {"x", 0.1}, {"y", 0.9}, {"edge", 4}});
    run(json{{"op", "key"}, {"usage", 30}});
    run(json{{"op", "button"}, {"name", "side"}});
    auto envelope = [](const char* type, json payload) {
        return json{{"messageType", type},
                    {"isBarrier", false},
                    {"featureIdentifier", "com.apple.coredevice.feature.remote.hid.digitizer"},
                    {"payload", payload}};
    };
    EXPECT_EQ(gFake.messages,
              (std::vector<json>{
                  envelope("IndigoDigitizerEvent",
                           {{"pointOne", {{"x", 0.1}, {"y", 0.9}}}, {"eventType", 0}, {"edge", 4}, {"target", 0}}),
                  envelope("IndigoKeyboardButtonEvent", {{"usageCode", 30}, {"state", 1}}),
                  envelope("IndigoKeyboardButtonEvent", {{"usageCode", 30}, {"state", 2}}),
                  envelope("IndigoButtonEvent", {{"usagePage", 12}, {"usageCode", 48}, {"state", 1}}),
                  envelope("IndigoButtonEvent", {{"usagePage", 12}, {"usageCode", 48}, {"state", 2}}),
              }));
    // The payload types: unsigned integers and doubles, as the device reads them.
    EXPECT_TRUE(gFake.messages[0]["payload"]["eventType"].is_number_unsigned());
    EXPECT_TRUE(gFake.messages[0]["payload"]["pointOne"]["x"].is_number_float());
}

TEST_F(Transport, OrientationMessageAndFailures) {
    std::string message;
    ASSERT_TRUE(orient(3, &message));
    EXPECT_EQ(gFake.calls, (std::vector<std::string>{"lookup PurpleWorkspacePort", "mach"}));
    EXPECT_EQ(gFake.machArgs, (std::vector<uint32_t>{0x11, 108, 0, 0, 2000, 0}));
    const Bytes expect = cat({
        {0x13, 0x00, 0x00, 0x00},  // 0   header bits: a copied send right for the remote port (19)
        {0x6c, 0x00, 0x00, 0x00},  // 4   size 108
        {0x34, 0x12, 0x00, 0x00},  // 8   remote port: the workspace port looked up (0x1234)
        zeros(8),                  // 12  no local port, no voucher
        {0x7b, 0x00, 0x00, 0x00},  // 20  message id 123
        {0x32, 0x00, 0x02, 0x00},  // 24  event 0x20032
        zeros(44),                 // 28
        {0x04, 0x00, 0x00, 0x00},  // 72  size of the value: 4
        {0x03, 0x00, 0x00, 0x00},  // 76  the value sent: 3
        zeros(28),                 // 80  to the end
    });
    ASSERT_EQ(expect.size(), 108u);
    EXPECT_EQ(gFake.machBytes, expect);

    gFake.machResult = 268435460;
    EXPECT_FALSE(orient(1, &message));
    EXPECT_EQ(message, "orientation send failed (268435460)");
    gFake.port = 0;
    gFake.lookupError = "not booted";
    EXPECT_FALSE(orient(1, &message));
    EXPECT_EQ(message, "PurpleWorkspacePort is not up yet");

    // Through the command: an error and no acknowledgement; on success an acknowledgement and a
    // forced frame.
    run(json{{"op", "orient"}, {"value", 2}, {"id", 1}});
    gFake.port = 7;
    gFake.machResult = 0;
    gForce = true;
    run(json{{"op", "orient"}, {"value", 4294967295u}, {"id", 2}});
    EXPECT_FALSE(gForce);
    EXPECT_EQ(u32(gFake.machBytes, 76), 4294967295u);
    EXPECT_EQ(u32(gFake.machBytes, 8), 7u);
    EXPECT_EQ(events(), (std::vector<json>{{{"ev", "error"}, {"error", "PurpleWorkspacePort is not up yet"}},
                                           {{"ev", "ack"}, {"op", "orient"}, {"id", 2}}}));
}
