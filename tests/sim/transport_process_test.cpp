// The input transports and orientation through the real sornel-sim and the virtual device: the
// device's journal holds every message as received, its frames show touches and turns.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <thread>

#include "bridge_process.h"
#include "jpeg_decode.h"
#include "message_fields.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* UDID = "5E1A0C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B";
const char* DTU = "com.apple.coredevice.feature.remote.hid.digitizer";
const char* INDIGO = "1155.3";
const char* DIGITIZER = "1155.4";

// The virtual device's palette (B, G, R): quadrant q of picture 0 shows PALETTE[q].
const int PALETTE[8][3] = {{0, 0, 255},   {0, 255, 0},   {255, 0, 0},     {0, 255, 255},
                           {255, 255, 0}, {255, 0, 255}, {255, 255, 255}, {64, 64, 64}};

std::string device(const std::string& size, const std::string& options, const std::string& version) {
    return "version " + version + "\ndevice " + UDID + " " + size + " " + options + "\n";
}

struct Journal {
    fs::path path;
    std::vector<json> lines() const {
        std::vector<json> out;
        std::ifstream f(path);
        std::string line;
        while (std::getline(f, line)) out.push_back(json::parse(line, nullptr, false));
        return out;
    }
    std::string option() const { return "journal=" + path.string(); }
};

std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

bool zero(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i]) return false;
    return true;
}

// A builder message of the virtual SimulatorKit: 64 bytes, size, kind, then three values at 48.
std::vector<uint8_t> builtMessage(uint32_t kind, uint32_t a, uint32_t b, uint32_t c) {
    std::vector<uint8_t> m(64, 0);
    uint32_t v[] = {64, kind};
    std::memcpy(m.data(), v, 8);
    uint32_t w[] = {a, b, c};
    std::memcpy(m.data() + 48, w, 12);
    return m;
}

Rec expectEvent(Bridge& b, const char* ev, int timeoutMs = 3000) {
    auto r = b.next(timeoutMs);
    EXPECT_TRUE(r && r->type == 'J') << "no event, wanted " << ev;
    if (r && r->type == 'J') {
        EXPECT_EQ(r->event.value("ev", ""), ev) << r->event;
    }
    return r ? *r : Rec{};
}

// Events (other than "size" unless asked) up to and including `last`; frames are skipped.
std::vector<json> eventsUntil(Bridge& b, const json& last, int timeoutMs = 5000, bool withSize = false) {
    std::vector<json> got;
    while (got.empty() || got.back() != last) {
        auto r = b.next(timeoutMs);
        if (!r) {
            ADD_FAILURE() << "no " << last << " after " << json(got);
            break;
        }
        if (r->type == 'J' && (withSize || r->event["ev"] != "size")) got.push_back(r->event);
    }
    return got;
}

// End of input ends the run cleanly (under the sanitizers: nothing leaked or broken either).
void expectCleanEnd(Bridge& b) {
    b.closeInput();
    b.rest(5000);
    EXPECT_EQ(b.wait(), 0);
}

json ack(const char* op, const json& id) { return {{"ev", "ack"}, {"op", op}, {"id", id}}; }
json error(const std::string& message) { return {{"ev", "error"}, {"error", message}}; }

struct Pixels {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    const uint8_t* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
};

Pixels decode(const Rec& frame) {
    Pixels p;
    EXPECT_TRUE(simp::jpegDecode(frame.jpeg.data(), frame.jpeg.size(), &p.px, &p.w, &p.h));
    return p;
}

void expectColour(const Pixels& p, int x, int y, const int* bgr, const char* what) {
    const uint8_t* c = p.at(x, y);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], bgr[k], 16) << what << " at " << x << "," << y << " channel " << k;
}

const int BLACK[3] = {0, 0, 0};

// No further event within the time (frames may come).
bool noMoreEvents(Bridge& b, int ms) {
    while (auto r = b.next(ms))
        if (r->type == 'J') return false;
    return true;
}

// The next frame, skipping events.
Rec nextFrame(Bridge& b) {
    for (int i = 0; i < 20; ++i) {
        auto r = b.next();
        if (!r) break;
        if (r->type == 'F') return *r;
    }
    ADD_FAILURE() << "no frame";
    return Rec{};
}

// Sets scale 1 and quality 1 and waits for the first frame at full size (a 200-pixel-wide screen).
void fullSizeFrame(Bridge& b) {
    b.command(json{{"op", "config"}, {"scale", 1}, {"quality", 1}});
    for (int i = 0; i < 5; ++i)
        if (nextFrame(b).width == 200) return;
    ADD_FAILURE() << "no full-size frame";
}

}  // namespace

TEST(SimIndigo, KeysAndButtonsAsBuiltAndTouchesAsLaidOut) {
    SimRoot root;
    Journal j{root.dir / "journal"};
    root.standard(device("200x400", j.option(), INDIGO));
    Bridge b(root, {UDID});
    Rec ready = expectEvent(b, "ready");
    EXPECT_EQ(ready.event, (json{{"ev", "ready"}, {"version", "1.0.0"}, {"hid", true}, {"transport", "indigo"},
                                 {"hidError", ""}}));
    b.command(json{{"op", "touch"}, {"x", 0.25}, {"y", 0.75}, {"edge", 3}});
    b.command(json{{"op", "touch"}, {"phase", "move"}, {"x", 1.7}, {"y", -0.2}});
    b.command(json{{"op", "touch"}, {"phase", "up"}, {"x", 0.5}, {"y", 0.5}});
    b.command(json{{"op", "key"}, {"usage", 4}, {"shift", true}});
    b.command(json{{"op", "button"}, {"name", "lock"}, {"id", "last"}});
    EXPECT_EQ(eventsUntil(b, ack("button", "last")), std::vector<json>{ack("button", "last")});

    std::vector<json> lines = j.lines();
    ASSERT_EQ(lines.size(), 9u) << json(lines);
    for (auto& l : lines) EXPECT_EQ(l["via"], "indigo") << l;
    struct Touch {
        uint32_t kind;
        double x, y;
        uint32_t edge;
    } touches[] = {{1, 0.25, 0.75, 3}, {1, 1.0, 0.0, 0}, {2, 0.5, 0.5, 0}};
    uint64_t lastTime = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> m = unhex(lines[i].value("bytes", ""));
        ASSERT_EQ(m.size(), 320u);
        EXPECT_TRUE(zero(m, 0, 24));
        EXPECT_EQ(u32(m, 24), 144u);
        EXPECT_EQ(m[28], 2);
        EXPECT_TRUE(zero(m, 29, 32));
        EXPECT_EQ(u32(m, 32), 11u);
        uint64_t t = u64(m, 36);
        EXPECT_GT(t, lastTime) << "assembly times must increase";
        lastTime = t;
        EXPECT_TRUE(zero(m, 44, 48));
        // The builder's bytes 48 to 159: target 50, kind, edge, the point, no second point, unit size.
        EXPECT_EQ(u32(m, 48), 50u);
        EXPECT_EQ(u32(m, 52), touches[i].kind);
        EXPECT_EQ(u32(m, 56), touches[i].edge);
        EXPECT_EQ(f64(m, 60), touches[i].x);
        EXPECT_EQ(f64(m, 68), touches[i].y);
        EXPECT_TRUE(zero(m, 76, 92));
        EXPECT_EQ(f64(m, 92), 1.0);
        EXPECT_EQ(f64(m, 100), 1.0);
        EXPECT_TRUE(zero(m, 108, 176));
        // Record 2: record 1 again, with 1 and 2 at its offsets 16 and 20.
        std::vector<uint8_t> r1(m.begin() + 32, m.begin() + 176), r2(m.begin() + 176, m.end());
        EXPECT_EQ(u32(m, 192), 1u);
        EXPECT_EQ(u32(m, 196), 2u);
        std::memset(r1.data() + 16, 0, 8);
        std::memset(r2.data() + 16, 0, 8);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(u64(m, 180), t);
        EXPECT_EQ(f64(m, 204), touches[i].x);
        EXPECT_EQ(f64(m, 212), touches[i].y);
    }
    // Shift down, the key down, up, shift up; then the button down and up with 51.
    std::vector<std::vector<uint8_t>> expect = {
        builtMessage(3, 225, 1, 0), builtMessage(3, 4, 1, 0),  builtMessage(3, 4, 2, 0),
        builtMessage(3, 225, 2, 0), builtMessage(2, 1, 1, 51), builtMessage(2, 1, 2, 51),
    };
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(unhex(lines[3 + i].value("bytes", "")), expect[i]) << i;
    expectCleanEnd(b);
}

TEST(SimIndigo, SendErrorsFollowTheAcknowledgement) {
    SimRoot root;
    root.standard(device("20x20", "indigo-error=the device is locked", INDIGO));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    b.command(json{{"op", "key"}, {"usage", 40}, {"id", 1}});
    b.command(json{{"op", "frame"}, {"id", 2}});
    std::vector<json> got = eventsUntil(b, ack("frame", 2));
    EXPECT_EQ(got, (std::vector<json>{ack("key", 1), error("HID send: the device is locked"),
                                      error("HID send: the device is locked"), ack("frame", 2)}));
}

TEST(SimDigitizer, DictionariesForEveryKind) {
    SimRoot root;
    Journal j{root.dir / "journal"};
    root.standard(device("20x20", j.option(), DIGITIZER));
    Bridge b(root, {UDID});
    Rec ready = expectEvent(b, "ready");
    EXPECT_EQ(ready.event, (json{{"ev", "ready"}, {"version", "1.0.0"}, {"hid", true}, {"transport", "dtuhid"},
                                 {"hidError", ""}}));
    b.command(json{{"op", "touch"}, {"x", 0.25}, {"y", 0.75}, {"edge", 2}});
    b.command(json{{"op", "touch"}, {"phase", "move"}, {"x", 0.3}, {"y", 0.7}});
    b.command(json{{"op", "touch"}, {"phase", "moved"}, {"x", 1.7}, {"y", -0.2}});
    b.command(json{{"op", "touch"}, {"phase", "up"}, {"x", 1}, {"y", 0}});
    b.command(json{{"op", "touch"}, {"x", 0.5}, {"y", 0.5}});
    b.command(json{{"op", "key"}, {"usage", -1}});
    b.command(json{{"op", "button"}, {"name", "siri"}});
    b.command(json{{"op", "button"}, {"id", "last"}});
    EXPECT_EQ(eventsUntil(b, ack("button", "last")), std::vector<json>{ack("button", "last")});

    auto envelope = [](const char* type, bool barrier, json payload) {
        return json{{"via", "digitizer"},
                    {"message",
                     {{"messageType", type}, {"isBarrier", barrier}, {"featureIdentifier", DTU}, {"payload", payload}}}};
    };
    auto touch = [&](double x, double y, int type, int edge) {
        return envelope("IndigoDigitizerEvent", false,
                        {{"pointOne", {{"x", x}, {"y", y}}}, {"eventType", type}, {"edge", edge}, {"target", 0}});
    };
    auto key = [&](uint64_t usage, int state) {
        return envelope("IndigoKeyboardButtonEvent", false, {{"usageCode", usage}, {"state", state}});
    };
    auto button = [&](int usage, int state) {
        return envelope("IndigoButtonEvent", false, {{"usagePage", 12}, {"usageCode", usage}, {"state", state}});
    };
    std::vector<json> expect = {
        envelope("IndigoKeyboardButtonEvent", true, {{"usageCode", 0}, {"state", 2}}),  // the probe
        touch(0.25, 0.75, 0, 2), touch(0.3, 0.7, 1, 0), touch(1.0, 0.0, 1, 0), touch(1.0, 0.0, 2, 0),
        touch(0.5, 0.5, 0, 0),
        key(18446744073709551615ull, 1), key(18446744073709551615ull, 2),
        button(207, 1), button(207, 2), button(64, 1), button(64, 2),
    };
    EXPECT_EQ(j.lines(), expect);
    expectCleanEnd(b);
}

TEST(SimDigitizer, ServiceUpOnlyAtTheThirdAttempt) {
    SimRoot root;
    Journal j{root.dir / "journal"};
    root.standard(device("20x20", j.option() + " dtu-up-after=2", DIGITIZER));
    auto t0 = Clock::now();
    Bridge b(root, {UDID});
    // The earlier failures are reported nowhere: "ready" is the first record.
    Rec ready = expectEvent(b, "ready", 10000);
    auto took = Clock::now() - t0;
    EXPECT_EQ(ready.event["hid"], true);
    EXPECT_EQ(ready.event["hidError"], "");
    EXPECT_GE(took, std::chrono::milliseconds(3900)) << "two waits of 2 s";
    EXPECT_LT(took, std::chrono::milliseconds(8000));
    b.command(json{{"op", "key"}, {"usage", 5}, {"id", 1}});
    EXPECT_EQ(eventsUntil(b, ack("key", 1)), std::vector<json>{ack("key", 1)});
    std::vector<json> lines = j.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["message"]["isBarrier"], true);
    EXPECT_EQ(lines[1]["message"]["payload"], (json{{"usageCode", 5}, {"state", 1}}));
}

// Five attempts each: about 10 s for a service that is never there or answers with an error, 30 s
// for one that never answers. The three run side by side.
TEST(SimDigitizer, ServiceThatNeverOpens) {
    struct Case {
        const char* name;
        const char* option;
        std::string hidError;
        int wentAway;  // "went away" events before "ready": one per cancelled probe
        int seconds;
    } cases[] = {
        // 2 s between attempts, none after the last.
        {"down", "dtu-down",
         std::string("the digitizer service is not up: no service named ") + DTU + " is running on the device", 0, 8},
        {"probe error", "dtu-probe=error", "the digitizer service did not answer (attempt 5)", 5, 8},
        {"probe silent", "dtu-probe=silent", "the digitizer service did not answer (attempt 5)", 5, 28},
    };
    // Started here, one after the other: the frameworks root reaches each through the environment.
    struct Run {
        SimRoot root;
        Journal j{root.dir / "journal"};
        Clock::time_point t0;
        std::unique_ptr<Bridge> bridge;
    };
    std::vector<std::unique_ptr<Run>> started;
    for (auto& c : cases) {
        auto run = std::make_unique<Run>();
        run->root.standard(device("20x20", run->j.option() + " " + c.option, DIGITIZER));
        run->t0 = Clock::now();
        run->bridge = std::make_unique<Bridge>(run->root, std::vector<std::string>{UDID});
        started.push_back(std::move(run));
    }
    std::vector<std::thread> runs;
    for (size_t i = 0; i < started.size(); ++i) {
        runs.emplace_back([&c = cases[i], &run = *started[i]] {
            SCOPED_TRACE(c.name);
            Bridge& b = *run.bridge;
            const Journal& j = run.j;
            auto t0 = run.t0;
            std::vector<json> before;
            std::optional<Rec> r;
            while ((r = b.next(40000)) && r->type == 'J' && r->event["ev"] != "ready") before.push_back(r->event);
            auto took = Clock::now() - t0;
            ASSERT_TRUE(r && r->type == 'J') << c.name;
            EXPECT_EQ(r->event, (json{{"ev", "ready"}, {"version", "1.0.0"}, {"hid", false}, {"transport", "dtuhid"},
                                      {"hidError", c.hidError}}));
            EXPECT_EQ(before, std::vector<json>(c.wentAway, error("the digitizer service went away")));
            EXPECT_GE(took, std::chrono::milliseconds(c.seconds * 1000 - 100));
            EXPECT_LT(took, std::chrono::milliseconds(c.seconds * 1000 + 1500));
            // The probes that reached the service, one per attempt.
            EXPECT_EQ(j.lines().size(), c.wentAway ? 5u : 0u);
            // No input, but orientation still works.
            b.command(json{{"op", "touch"}, {"x", 0.5}, {"id", 1}});
            b.command(json{{"op", "orient"}, {"value", 1}, {"id", 2}});
            EXPECT_EQ(eventsUntil(b, ack("orient", 2)),
                      (std::vector<json>{error("input is not available for this simulator"), ack("orient", 2)}));
            expectCleanEnd(b);
        });
    }
    for (auto& t : runs) t.join();
}

TEST(SimDigitizer, ConnectionGoingAwayLater) {
    SimRoot root;
    Journal j{root.dir / "journal"};
    root.standard(device("20x20", j.option() + " dtu-gone-after=3", DIGITIZER));
    Bridge b(root, {UDID});
    EXPECT_EQ(expectEvent(b, "ready").event["hid"], true);
    // The third message after the probe (key 1 going down) is the last that arrives.
    for (int i = 0; i < 2; ++i) b.command(json{{"op", "key"}, {"usage", 10 + i}, {"id", i}});
    std::vector<json> got = eventsUntil(b, error("the digitizer service went away"));
    // Input after the loss is refused, not acknowledged and lost.
    b.command(json{{"op", "touch"}, {"x", 0.5}, {"y", 0.5}, {"id", "touch"}});
    b.command(json{{"op", "key"}, {"usage", 12}, {"id", 2}});
    b.command(json{{"op", "frame"}, {"id", "last"}});
    std::vector<json> after = eventsUntil(b, ack("frame", "last"));
    got.insert(got.end(), after.begin(), after.end());
    std::vector<json> acks, errors;
    for (auto& e : got) (e["ev"] == "ack" ? acks : errors).push_back(e);
    // Both keys started before the loss and are acknowledged; it is reported once.
    EXPECT_EQ(acks, (std::vector<json>{ack("key", 0), ack("key", 1), ack("frame", "last")}));
    EXPECT_EQ(errors, (std::vector<json>{error("the digitizer service went away"),
                                         error("input is not available for this simulator"),
                                         error("input is not available for this simulator")}));
    EXPECT_TRUE(noMoreEvents(b, 300)) << "more than one report";
    // The probe and three messages reached the device; later ones were lost.
    std::vector<json> lines = j.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3]["message"]["payload"], (json{{"usageCode", 11}, {"state", 1}}));
    expectCleanEnd(b);
}

TEST(SimTransports, ThatDoNotOpenRefuseInput) {
    struct Case {
        const char* name;
        std::function<void(SimRoot&)> make;
        const char* transport;
        const char* hidError;
    } cases[] = {
        {"no client", [](SimRoot& r) { r.standard(device("8x8", "no-hid-client", INDIGO)); }, "indigo",
         "no HID client: device is not booted"},
        {"no client class",
         [](SimRoot& r) { r.coreSimulator().simulatorKit(SIM_SIMKIT_NOHIDCLIENT_LIB).devices(device("8x8", "", INDIGO)); },
         "indigo", "SimDeviceLegacyHIDClient is missing"},
        {"no XPC bridge",
         [](SimRoot& r) { r.coreSimulator(SIM_CORESIM_NOXPC_LIB).simulatorKit().devices(device("8x8", "", DIGITIZER)); },
         "dtuhid", "this macOS has no simulator XPC bridge"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRoot root;
        c.make(root);
        Bridge b(root, {UDID});
        EXPECT_EQ(expectEvent(b, "ready").event, (json{{"ev", "ready"}, {"version", "1.0.0"}, {"hid", false},
                                                      {"transport", c.transport}, {"hidError", c.hidError}}));
        for (const char* op : {"touch", "button", "key", "text"}) b.command(json{{"op", op}, {"id", op}});
        b.command(json{{"op", "frame"}, {"id", "last"}});
        std::vector<json> expect(4, error("input is not available for this simulator"));
        expect.push_back(ack("frame", "last"));
        EXPECT_EQ(eventsUntil(b, ack("frame", "last")), expect);
        expectCleanEnd(b);
    }
}

TEST(SimOrientation, TurnsTheScreenAndItsNextFrame) {
    SimRoot root;
    Journal j{root.dir / "journal"};
    root.standard(device("200x400", j.option(), INDIGO));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    EXPECT_EQ(expectEvent(b, "size").event, (json{{"ev", "size"}, {"width", 200}, {"height", 400}}));
    fullSizeFrame(b);

    b.command(json{{"op", "orient"}, {"value", 3}, {"id", "turn"}});
    // The acknowledgement and the new size, in either order, then a frame of the turned picture.
    std::vector<json> got;
    std::optional<Rec> turnedFrame;
    while (!turnedFrame || got.size() < 2) {
        auto r = b.next();
        ASSERT_TRUE(r) << json(got);
        if (r->type == 'J') got.push_back(r->event);
        else if (!turnedFrame) turnedFrame = r;
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<json>{ack("orient", "turn"), {{"ev", "size"}, {"width", 400}, {"height", 200}}}));
    Rec turned = *turnedFrame;
    ASSERT_EQ(turned.width, 400);
    ASSERT_EQ(turned.height, 200);
    Pixels p = decode(turned);
    // Turned a quarter clockwise: top left shows the upright bottom left, and so on.
    const int from[4] = {2, 0, 3, 1};
    for (int q = 0; q < 4; ++q) expectColour(p, q % 2 ? 300 : 100, q / 2 ? 150 : 50, PALETTE[from[q]], "turned");

    // A value the device does not know is received and changes nothing; 1 turns it back.
    b.command(json{{"op", "orient"}, {"value", 7}, {"id", 7}});
    EXPECT_EQ(eventsUntil(b, ack("orient", 7)), std::vector<json>{ack("orient", 7)});
    b.command(json{{"op", "orient"}, {"value", 1}, {"id", 1}});
    json upright{{"ev", "size"}, {"width", 200}, {"height", 400}};
    std::vector<json> back = eventsUntil(b, upright, 5000, true);
    if (back.size() == 1) back.push_back(eventsUntil(b, ack("orient", 1)).back());  // the size came first
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (std::vector<json>{ack("orient", 1), upright}));

    std::vector<json> lines = j.lines();
    ASSERT_EQ(lines.size(), 3u);
    uint32_t values[] = {3, 7, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["via"], "orientation");
        std::vector<uint8_t> m = unhex(lines[i].value("bytes", ""));
        ASSERT_EQ(m.size(), 108u);
        std::vector<uint8_t> expect(108, 0);
        uint32_t head[] = {19, 108, u32(m, 8), 0, 0, 123, 0x20032};
        std::memcpy(expect.data(), head, sizeof head);
        uint32_t tail[] = {4, values[i]};
        std::memcpy(expect.data() + 72, tail, sizeof tail);
        EXPECT_NE(u32(m, 8), 0u) << "the workspace port";
        EXPECT_EQ(m, expect) << i;
    }
    expectCleanEnd(b);
}

TEST(SimOrientation, WorkspaceDownOrStuck) {
    struct Case {
        const char* option;
        const char* message;
        int minMs;
    } cases[] = {
        {"workspace=down", "PurpleWorkspacePort is not up yet", 0},
        {"workspace=stuck", "orientation send failed (268435460)", 1950},  // MACH_SEND_TIMED_OUT after 2 s
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.option);
        SimRoot root;
        root.standard(device("8x8", c.option, DIGITIZER));
        Bridge b(root, {UDID});
        expectEvent(b, "ready");
        auto t0 = Clock::now();
        b.command(json{{"op", "orient"}, {"value", 3}, {"id", 1}});
        b.command(json{{"op", "frame"}, {"id", 2}});
        EXPECT_EQ(eventsUntil(b, ack("frame", 2)), (std::vector<json>{error(c.message), ack("frame", 2)}));
        auto took = Clock::now() - t0;
        EXPECT_GE(took, std::chrono::milliseconds(c.minMs));
        EXPECT_LT(took, std::chrono::milliseconds(c.minMs + 1500));
    }
}

TEST(SimTouch, MarksShowInTheNextFrameUntilTheNextDrawing) {
    for (const char* version : {INDIGO, DIGITIZER}) {
        SCOPED_TRACE(version);
        SimRoot root;
        fs::path fifo = root.dir / "control";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        root.standard(device("200x400", "control=" + fifo.string(), version));
        Bridge b(root, {UDID});
        std::ofstream control(fifo);
        expectEvent(b, "ready");
        fullSizeFrame(b);
        b.command(json{{"op", "touch"}, {"x", 0.25}, {"y", 0.75}});
        Pixels p = decode(nextFrame(b));
        // 15 x 15 around (50, 300), in the bottom left quadrant (colour bleeds a pixel in the JPEG).
        expectColour(p, 50, 300, BLACK, "mark centre");
        expectColour(p, 45, 295, BLACK, "mark corner");
        expectColour(p, 55, 305, BLACK, "mark corner");
        expectColour(p, 40, 300, PALETTE[2], "left of the mark");
        expectColour(p, 60, 300, PALETTE[2], "right of the mark");
        expectColour(p, 50, 290, PALETTE[2], "above the mark");
        // Lifting leaves no mark; a move does.
        b.command(json{{"op", "touch"}, {"phase", "up"}, {"x", 0.75}, {"y", 0.25}});
        b.command(json{{"op", "touch"}, {"phase", "move"}, {"x", 0.75}, {"y", 0.75}});
        Pixels moved = decode(nextFrame(b));
        expectColour(moved, 150, 100, PALETTE[1], "where the contact lifted");
        expectColour(moved, 150, 300, BLACK, "where it moved");
        expectColour(moved, 50, 300, BLACK, "the first mark");
        control << "draw" << std::endl;
        Pixels drawn = decode(nextFrame(b));
        expectColour(drawn, 50, 300, PALETTE[3], "after drawing");
    }
}

// A stop signal ends the run promptly and between two records, even with a reader so slow that
// the signal nearly always comes while a frame is being written; the parent sees the process
// ended by that signal.
TEST(SimStop, ASignalEndsTheStreamBetweenTwoRecords) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " run " + std::to_string(run));
            SimRoot root;
            // Frames of tens of kilobytes: each is written in many pieces as the reader takes them.
            root.standard(device("1170x2532", "animate", DIGITIZER));
            Bridge b(root, {UDID});
            expectEvent(b, "ready");
            b.command(json{{"op", "config"}, {"fps", 60}, {"scale", 1}, {"quality", 1}});
            // About 400 KB/s, for a while that differs from run to run.
            for (int i = 0; i < 10 + 7 * run; ++i) b.readSlowly(4096, 10);
            kill(b.pid(), sig);
            auto t0 = Clock::now();
            while (b.readSlowly(4096, 10) && Clock::now() - t0 < std::chrono::seconds(10)) {
            }
            auto all = b.rest(100);
            EXPECT_EQ(b.unreadBytes(), 0u) << "the stream ends inside a record";
            EXPECT_FALSE(all.empty());
            auto status = b.waitFor(5000);
            ASSERT_TRUE(status) << "still running after the signal";
            EXPECT_EQ(*status, 128 + sig);
            EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
        }
    }
}

// Commands still queued when the signal comes are dropped, the one being run stops at its next
// character, no key is left down and a touch still down is lifted where it was.
TEST(SimStop, ASignalDropsQueuedCommandsAndLetsGoOfWhatIsHeld) {
    for (const char* version : {DIGITIZER, INDIGO}) {
        SCOPED_TRACE(version);
        SimRoot root;
        Journal j{root.dir / "journal"};
        root.standard(device("20x20", j.option(), version));
        Bridge b(root, {UDID});
        expectEvent(b, "ready");
        b.command(json{{"op", "touch"}, {"phase", "down"}, {"x", 0.25}, {"y", 0.75}, {"id", "down"}});
        EXPECT_EQ(eventsUntil(b, ack("touch", "down")), std::vector<json>{ack("touch", "down")});
        b.command(json{{"op", "text"}, {"text", std::string(500, 'a')}, {"id", "text"}});
        for (int i = 0; i < 20; ++i) b.command(json{{"op", "key"}, {"usage", 40}, {"id", i}});
        // Stop once the typing is under way.
        auto until = Clock::now() + std::chrono::seconds(10);
        while (j.lines().size() < 12 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(b.pid(), SIGTERM);
        auto t0 = Clock::now();
        auto status = b.waitFor(5000);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 128 + SIGTERM);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        for (auto& r : b.rest(500)) EXPECT_NE(r.event["ev"], "ack") << "a command ran to its end: " << r.event;
        EXPECT_EQ(b.unreadBytes(), 0u);

        // Reading the device's journal: key transitions and the last touch.
        std::vector<json> lines = j.lines();
        int keysDown = 0, downs = 0;
        json lastTouch;
        for (auto& l : lines) {
            if (l["via"] == "digitizer") {
                const json& m = l["message"];
                if (m["messageType"] == "IndigoKeyboardButtonEvent" && m["payload"]["usageCode"] != 0) {
                    keysDown += m["payload"]["state"] == 1 ? 1 : -1;
                    downs += m["payload"]["state"] == 1;
                } else if (m["messageType"] == "IndigoDigitizerEvent") {
                    lastTouch = json{{"x", m["payload"]["pointOne"]["x"]}, {"y", m["payload"]["pointOne"]["y"]},
                                     {"lifted", m["payload"]["eventType"] == 2}};
                }
            } else if (l["via"] == "indigo") {
                std::vector<uint8_t> bytes = unhex(l["bytes"]);
                if (bytes.size() == 320) {
                    double x, y;
                    std::memcpy(&x, bytes.data() + 60, 8);
                    std::memcpy(&y, bytes.data() + 68, 8);
                    lastTouch = json{{"x", x}, {"y", y}, {"lifted", u32(bytes, 52) == 2}};
                } else if (u32(bytes, 4) == 3) {  // a key message of the virtual builder
                    uint32_t state = u32(bytes, 52);
                    keysDown += state == 1 ? 1 : -1;
                    downs += state == 1;
                }
            }
        }
        EXPECT_EQ(keysDown, 0) << "a key was left down";
        EXPECT_GT(downs, 3);
        EXPECT_LT(downs, 500) << "the text ran to its end";
        EXPECT_EQ(lastTouch, (json{{"x", 0.25}, {"y", 0.75}, {"lifted", true}}));
    }
}

// Standard input ending: every event the commands caused is written first, a send's late error
// included, however soon after the last command the input ends.
TEST(SimEnd, TheLastCommandsErrorsComeBeforeTheEnd) {
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        SimRoot root;
        root.standard(device("20x20", "indigo-error=no device", INDIGO));
        Bridge b(root, {UDID});
        expectEvent(b, "ready");
        b.command(json{{"op", "key"}, {"usage", 4}, {"id", "k"}});
        b.closeInput();
        std::vector<json> events;
        for (auto& r : b.rest())
            if (r.type == 'J' && r.event["ev"] != "size") events.push_back(r.event);
        EXPECT_EQ(b.wait(), 0);
        // Down and up: two sends, two errors, in either place around the acknowledgement.
        EXPECT_EQ(std::count(events.begin(), events.end(), error("HID send: no device")), 2) << json(events);
        EXPECT_EQ(std::count(events.begin(), events.end(), ack("key", "k")), 1) << json(events);
    }
}

// A connection lost right after its probe is answered: "ready" and the loss agree, and input is
// refused from then on instead of being acknowledged and lost.
TEST(SimDigitizer, ConnectionLostBeforeItIsUsed) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        SimRoot root;
        root.standard(device("20x20", "dtu-gone-after=0", DIGITIZER));
        Bridge b(root, {UDID});
        std::vector<json> before;
        std::optional<Rec> r;
        while ((r = b.next()) && r->type == 'J' && r->event["ev"] != "ready") before.push_back(r->event);
        ASSERT_TRUE(r && r->type == 'J');
        json ready = r->event;
        json gone = error("the digitizer service went away");
        if (ready["hid"] == true) {
            // Lost after "ready": reported after it, once.
            EXPECT_TRUE(before.empty()) << json(before);
            EXPECT_EQ(eventsUntil(b, gone), std::vector<json>{gone});
        } else {
            EXPECT_EQ(ready["hidError"], "the digitizer service went away");
            EXPECT_EQ(before, std::vector<json>{gone});
        }
        b.command(json{{"op", "touch"}, {"x", 0.5}, {"id", "t"}});
        b.command(json{{"op", "frame"}, {"id", "last"}});
        EXPECT_EQ(eventsUntil(b, ack("frame", "last")),
                  (std::vector<json>{error("input is not available for this simulator"), ack("frame", "last")}));
        expectCleanEnd(b);
    }
}
