// sornel-sim as a child process against virtual devices: start-up and its failures, frames
// compared with what the device drew, commands, end of input and a slow reader.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "bridge_process.h"
#include "jpeg_decode.h"

namespace {

const char* UDID = "5E1A0C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B";

// The virtual device's palette (B, G, R) and quadrant rule: quadrant q of generation g shows
// PALETTE[(q + g) % 8]; secondary screens show generation 4.
const int PALETTE[8][3] = {{0, 0, 255},   {0, 255, 0},   {255, 0, 0},     {0, 255, 255},
                           {255, 255, 0}, {255, 0, 255}, {255, 255, 255}, {64, 64, 64}};

std::string device(const std::string& size, const std::string& options = "", const std::string& version = "1155.4") {
    std::string text = version.empty() ? "" : "version " + version + "\n";
    return text + "device " + UDID + " " + size + " " + options + "\n";
}

// Decodes the frame and checks the colour at the middle of each quadrant.
void expectPicture(const Rec& frame, unsigned generation) {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(simp::jpegDecode(frame.jpeg.data(), frame.jpeg.size(), &px, &w, &h));
    EXPECT_EQ(w, frame.width);
    EXPECT_EQ(h, frame.height);
    for (int q = 0; q < 4; ++q) {
        int x = (q % 2 ? 3 * w : w) / 4, y = (q / 2 ? 3 * h : h) / 4;
        const uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
        const int* c = PALETTE[(q + generation) % 8];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c[k], 12) << "quadrant " << q << " channel " << k;
    }
}

Rec expectEvent(Bridge& b, const char* ev) {
    auto r = b.next();
    EXPECT_TRUE(r && r->type == 'J') << "no event, wanted " << ev;
    if (r && r->type == 'J') {
        EXPECT_EQ(r->event.value("ev", ""), ev) << r->event;
    }
    return r ? *r : Rec{};
}

Rec expectFrame(Bridge& b, int timeoutMs = 3000) {
    auto r = b.next(timeoutMs);
    EXPECT_TRUE(r && r->type == 'F') << (r ? r->event.dump() : std::string("nothing"));
    return r ? *r : Rec{};
}

// A device without a screen to capture says so once, however many frames are asked for.
void expectNoScreen(Bridge& b) {
    auto r = b.next();
    ASSERT_TRUE(r && r->type == 'J');
    EXPECT_EQ(r->event, (json{{"ev", "error"}, {"error", "frame: the device shows no screen to capture"}}));
    for (int i = 0; i < 3; ++i) b.command(json{{"op", "frame"}, {"id", i}});
    for (int i = 0; i < 3; ++i) {
        r = b.next();
        ASSERT_TRUE(r && r->type == 'J');
        EXPECT_EQ(r->event, (json{{"ev", "ack"}, {"op", "frame"}, {"id", i}}));
    }
    EXPECT_FALSE(b.next(300)) << "reported more than once";
}

void mkfifoAt(const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }

}  // namespace

TEST(SimStartup, UsageWithoutArguments) {
    SimRoot root;
    Bridge b(root, {});
    EXPECT_TRUE(b.atEndOfStream());
    EXPECT_EQ(b.wait(), 2);
    EXPECT_EQ(b.stderrText(), "usage: sornel-sim <udid> [developerDir]\n");
}

TEST(SimStartup, VersionLineIsOneJsonLineEvenWithoutFrameworks) {
    for (const char* word : {"version", "--version"}) {
    SCOPED_TRACE(word);
    SimRoot root;  // empty: nothing could be loaded
    RunOptions opts;
    opts.args = {word};
    opts.env["SORNEL_SIM_ROOT"] = root.dir.string();
    RunResult r = runProgram(SORNEL_SIM_BIN, opts);
    EXPECT_EQ(r.status, 0);
    const std::string& out = r.out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    json v = json::parse(out, nullptr, false);
    EXPECT_EQ(v["version"], "1.0.0");
    std::string src = v.value("source", "");
    EXPECT_EQ(src.size(), 64u);
    EXPECT_EQ(src.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(SimStartup, EachAttachFailureIsOneErrorRecordAndStatus1) {
    struct Case {
        const char* name;
        std::function<void(SimRoot&)> make;
        std::string udid;
        std::string message;
    } cases[] = {
        {"no CoreSimulator", [](SimRoot& r) { r.simulatorKit().devices(device("10x10")); }, UDID,
         "CoreSimulator is not on this Mac (Xcode is not installed)"},
        {"no SimulatorKit", [](SimRoot& r) { r.coreSimulator().devices(device("10x10")); }, UDID,
         "SimulatorKit was not found in this Xcode"},
        {"no keyboard builder",
         [](SimRoot& r) { r.coreSimulator().simulatorKit(SIM_SIMKIT_NOKEYBOARD_LIB).devices(device("10x10")); }, UDID,
         "this SimulatorKit has no Indigo message builders"},
        {"no service context class",
         [](SimRoot& r) { r.coreSimulator(SIM_CORESIM_NOCONTEXT_LIB).simulatorKit().devices(device("10x10")); }, UDID,
         "SimServiceContext is missing"},
        {"no devices file", [](SimRoot& r) { r.coreSimulator().simulatorKit(); }, UDID,
         "no simulator service: unable to find simulator devices in developer directory "},
        {"context error", [](SimRoot& r) { r.standard("context-error the service is down\n"); }, UDID,
         "no simulator service: the service is down"},
        {"context error without error object", [](SimRoot& r) { r.standard("context-error\n"); }, UDID,
         "no simulator service: unknown"},
        {"set error", [](SimRoot& r) { r.standard("set-error no such set\n" + device("10x10")); }, UDID,
         "no device set: no such set"},
        {"set error without error object", [](SimRoot& r) { r.standard("set-error\n"); }, UDID,
         "no device set: unknown"},
        {"unknown udid", [](SimRoot& r) { r.standard(device("10x10")); }, "0000abcd-1D2E-4F60-8A7B-9C0D1E2F3A4B",
         "no simulator 0000abcd-1D2E-4F60-8A7B-9C0D1E2F3A4B"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRoot root;
        c.make(root);
        Bridge b(root, {c.udid});
        auto r = b.next();
        ASSERT_TRUE(r && r->type == 'J');
        EXPECT_EQ(r->event["ev"], "error");
        std::string got = r->event.value("error", "");
        if (c.message.back() == ' ') {
            EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
        } else {
            EXPECT_EQ(got, c.message);
        }
        EXPECT_TRUE(b.atEndOfStream());
        EXPECT_EQ(b.wait(), 1);
        EXPECT_TRUE(b.stderrText().empty());
    }
}

TEST(SimStartup, SimulatorKitCandidatesAreStandardisedAndTriedInOrder) {
    {
        // ".." leads from a developer directory that does not even exist to SharedFrameworks: the
        // next failure is the service context's, so SimulatorKit loaded.
        SimRoot root;
        root.coreSimulator().simulatorKit();
        Bridge b(root, {UDID, (root.dir / "Applications/Xcode.app/Contents/NotThere").string()});
        auto r = b.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->event.value("error", "").rfind("no simulator service:", 0), 0u) << r->event;
        EXPECT_EQ(b.wait(), 1);
    }
    {
        // Only the second candidate, under the developer directory itself.
        SimRoot root;
        fs::path dev = root.dir / "Xcode-beta.app/Contents/Developer";
        root.coreSimulator()
            .simulatorKit(SIM_SIMKIT_LIB, "Xcode-beta.app/Contents/Developer/Library/PrivateFrameworks")
            .devices(device("10x10"), dev);
        Bridge b(root, {UDID, dev.string()});
        expectEvent(b, "ready");
        b.closeInput();
        EXPECT_EQ(b.wait(), 0);
    }
    {
        // The first candidate wins: a broken SimulatorKit in the second place is never opened.
        SimRoot root;
        root.standard(device("10x10"))
            .simulatorKit(SIM_SIMKIT_NOKEYBOARD_LIB, "Applications/Xcode.app/Contents/Developer/Library/PrivateFrameworks");
        Bridge b(root, {UDID});
        expectEvent(b, "ready");
    }
}

TEST(SimStartup, ReadyNamesTheTransportChosenByVersion) {
    struct Case {
        std::string version;
        const char* transport;
    } cases[] = {{"1155.4", "dtuhid"}, {"1155.10", "dtuhid"}, {"1200", "dtuhid"}, {"1155.3", "indigo"},
                 {"", "indigo"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.version);
        SimRoot root;
        root.standard(device("8x8", "", c.version));
        // Lower case matches the upper-case UUID string.
        std::string lower = UDID;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
        Bridge b(root, {lower, root.developerDir().string()});
        Rec r = expectEvent(b, "ready");
        EXPECT_EQ(r.event["transport"], c.transport);
        EXPECT_EQ(r.event["version"], "1.0.0");
        // Either transport opens on the default virtual device and input reaches it.
        EXPECT_EQ(r.event["hid"], true);
        EXPECT_EQ(r.event["hidError"], "");
        b.command(json{{"op", "key"}, {"usage", 4}, {"id", 1}});
        b.command(json{{"op", "orient"}, {"value", 3}, {"id", 3}});
        b.command(json{{"op", "frame"}, {"id", 2}});
        std::vector<json> events;
        while (events.size() < 3) {
            auto n = b.next();
            ASSERT_TRUE(n);
            if (n->type == 'J' && n->event["ev"] != "size") events.push_back(n->event);
        }
        EXPECT_EQ(events[0], (json{{"ev", "ack"}, {"op", "key"}, {"id", 1}}));
        EXPECT_EQ(events[1], (json{{"ev", "ack"}, {"op", "orient"}, {"id", 3}}));
        EXPECT_EQ(events[2], (json{{"ev", "ack"}, {"op", "frame"}, {"id", 2}}));
    }
}

TEST(SimFrames, StaticScreenGivesSizeAndOneFrameThenOneMorePerFrameCommand) {
    SimRoot root;
    root.standard(device("1170x2532"));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    Rec size = expectEvent(b, "size");
    EXPECT_EQ(size.event, (json{{"ev", "size"}, {"width", 1170}, {"height", 2532}}));
    Rec f1 = expectFrame(b);
    EXPECT_EQ(f1.seq, 1u);
    EXPECT_EQ(f1.width, 585);
    EXPECT_EQ(f1.height, 1266);
    expectPicture(f1, 0);
    EXPECT_FALSE(b.next(400)) << "a static screen sent more";
    b.command(json{{"op", "frame"}});
    Rec f2 = expectFrame(b);
    EXPECT_EQ(f2.seq, 2u);
    EXPECT_EQ(f2.jpeg, f1.jpeg);
    EXPECT_FALSE(b.next(300));
    b.closeInput();
    EXPECT_TRUE(b.atEndOfStream());
    EXPECT_EQ(b.wait(), 0);
}

TEST(SimFrames, ConfigChangesSizeAndRateAndDrawingMakesNewFrames) {
    SimRoot root;
    fs::path fifo = root.dir / "control";
    mkfifoAt(fifo);
    root.standard(device("400x300", "control=" + fifo.string()));
    Bridge b(root, {UDID});
    std::ofstream control(fifo);  // opens once the device reads it
    expectEvent(b, "ready");
    expectEvent(b, "size");
    EXPECT_EQ(expectFrame(b).width, 200);

    b.command(json{{"op", "config"}, {"scale", 0.25}, {"quality", 0.9}, {"fps", 10}, {"id", "c"}});
    // The restart forces a frame at the new size; the ack and the frame come in either order.
    std::optional<Rec> frame;
    bool acked = false;
    while (!frame || !acked) {
        auto r = b.next();
        ASSERT_TRUE(r);
        if (r->type == 'F') frame = r;
        else acked = r->event == json{{"ev", "ack"}, {"op", "config"}, {"id", "c"}};
    }
    EXPECT_EQ(frame->seq, 2u);
    EXPECT_EQ(frame->width, 100);
    EXPECT_EQ(frame->height, 75);
    expectPicture(*frame, 0);

    // At 10 fps a change shows within about 100 ms, not at once.
    auto t0 = std::chrono::steady_clock::now();
    control << "draw" << std::endl;
    Rec drawn = expectFrame(b);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(drawn.seq, 3u);
    expectPicture(drawn, 1);
    EXPECT_LT(took, std::chrono::milliseconds(1500));

    control << "resize 120 80" << std::endl;
    Rec size = expectEvent(b, "size");
    EXPECT_EQ(size.event, (json{{"ev", "size"}, {"width", 120}, {"height", 80}}));
    Rec resized = expectFrame(b);
    EXPECT_EQ(resized.width, 30);
    EXPECT_EQ(resized.height, 20);
    expectPicture(resized, 1);
}

// A surface replaced by one of the same size starts its change count again, so a change on it can
// bring the count back to the value last sent: the screen is still new.
TEST(SimFrames, ASurfaceReplacedAtTheSameSizeIsANewScreen) {
    SimRoot root;
    fs::path fifo = root.dir / "control";
    mkfifoAt(fifo);
    root.standard(device("400x300", "control=" + fifo.string()));
    Bridge b(root, {UDID});
    std::ofstream control(fifo);
    expectEvent(b, "ready");
    expectEvent(b, "size");
    expectPicture(expectFrame(b), 0);  // the surface's first count
    // Slow ticks, so the replacement and the drawing below fall between two of them.
    b.command(json{{"op", "config"}, {"fps", 2}, {"id", "c"}});
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(b.next());  // its acknowledgement and its frame
    control << "draw" << std::endl;
    expectPicture(expectFrame(b), 1);  // the second count
    control << "resize 400 300" << std::endl << "draw" << std::endl;  // a new surface, then its second count
    for (;;) {
        auto r = b.next(3000);
        ASSERT_TRUE(r) << "the new surface's picture never came";
        ASSERT_NE(r->type, 'J') << r->event;  // same size: no "size" event
        std::vector<uint8_t> px;
        int w = 0, h = 0;
        ASSERT_TRUE(simp::jpegDecode(r->jpeg.data(), r->jpeg.size(), &px, &w, &h));
        // Picture 2 shows palette entry 2 (blue) in the top left quadrant, picture 1 green.
        const uint8_t* p = px.data() + (static_cast<size_t>(h / 4) * w + w / 4) * 4;
        if (p[0] > 200 && p[1] < 60) {
            expectPicture(*r, 2);
            break;
        }
    }
}

// A frame side over what JPEG can hold is reported once, not at every tick or request.
TEST(SimFrames, AFrameTooLargeToEncodeIsReportedOnce) {
    SimRoot root;
    root.standard(device("66000x2"));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    expectEvent(b, "size");
    EXPECT_EQ(expectFrame(b).width, 33000);  // half size fits
    b.command(json{{"op", "config"}, {"scale", 1}, {"id", "c"}});
    for (int i = 0; i < 3; ++i) b.command(json{{"op", "frame"}, {"id", i}});
    std::vector<json> got;
    while (auto r = b.next(500)) {
        ASSERT_EQ(r->type, 'J') << "a frame at full size";
        got.push_back(r->event);
    }
    std::vector<json> errors, acks;
    for (auto& e : got) (e["ev"] == "error" ? errors : acks).push_back(e);
    EXPECT_EQ(errors, (std::vector<json>{{{"ev", "error"},
                                          {"error", "frame: 66000x2 is over the JPEG limit of 65500 pixels a side"}}}));
    EXPECT_EQ(acks.size(), 4u);
    // Back within the limit, frames come again.
    b.command(json{{"op", "config"}, {"scale", 0.5}});
    EXPECT_EQ(expectFrame(b).width, 33000);
}

TEST(SimFrames, TinyScaleRoundsToAtLeastOnePixel) {
    SimRoot root;
    root.standard(device("4x30"));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    expectEvent(b, "size");
    expectFrame(b);
    b.command(json{{"op", "config"}, {"scale", 0.01}});
    for (int i = 0; i < 4; ++i) {
        auto r = b.next();
        ASSERT_TRUE(r);
        if (r->type == 'F' && r->seq == 2) {
            EXPECT_EQ(r->width, 1);  // 0.4 rounds to 0, which becomes 1
            EXPECT_EQ(r->height, 3);
            std::vector<uint8_t> px;
            int w, h;
            EXPECT_TRUE(simp::jpegDecode(r->jpeg.data(), r->jpeg.size(), &px, &w, &h));
            return;
        }
    }
    ADD_FAILURE() << "no frame at scale 0.1";
}

TEST(SimFrames, DescriptorSearchPrefersDisplayClassZero) {
    struct Case {
        const char* ports;
        int generation;  // -1: no frame at all
    } cases[] = {
        {"0", 0}, {"n1s0", 0}, {"x0", 0}, {"n1s", 4}, {"sx1", 4}, {"1r0", 4}, {"s", -1}, {"n", -1}, {"r0", -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.ports);
        SimRoot root;
        root.standard(device("64x48", std::string("ports=") + c.ports));
        Bridge b(root, {UDID});
        expectEvent(b, "ready");
        if (c.generation < 0) {
            expectNoScreen(b);
            continue;
        }
        expectEvent(b, "size");
        expectPicture(expectFrame(b), static_cast<unsigned>(c.generation));
    }
    SimRoot root;
    root.standard(device("64x48", "noio"));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    expectNoScreen(b);
}

// The screen search runs on every frame tick until the device has a screen: it gives back every
// reference it is handed but does not keep (the io, the descriptors passed over), and start-up
// keeps only the device it attached. The virtual CoreSimulator counts the references.
TEST(SimFrames, ScreenSearchGivesBackWhatItDoesNotKeep) {
    struct Case {
        const char* ports;
        bool screen;  // found at the first search, and its descriptor kept from then on
    } cases[] = {
        {"0", true}, {"1s0", true}, {"n1s", true}, {"1r0", true}, {"s", false}, {"n", false}, {"r0", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.ports);
        SimRoot root;
        fs::path report = root.dir / "refs";
        root.standard("version 1155.4\ndevice 0B5E55ED-0000-4000-8000-000000000001 16x16\n" +
                      device("64x48", std::string("ports=") + c.ports + " refs=" + report.string(), ""));
        {
            Bridge b(root, {UDID});
            expectEvent(b, "ready");
            if (c.screen) {
                expectEvent(b, "size");
                expectFrame(b);
            } else {
                usleep(400000);  // a dozen searches at 30 frames a second
            }
            b.closeInput();
            ASSERT_EQ(b.wait(), 0);
        }
        long devices = -1, io = -1, descriptors = -1, searches = -1, mostAtSearch = -1;
        std::ifstream in(report);
        std::string line;
        std::getline(in, line);
        ASSERT_EQ(std::sscanf(line.c_str(), "device %ld io %ld descriptor %ld searches %ld most-at-search %ld",
                              &devices, &io, &descriptors, &searches, &mostAtSearch),
                  5)
            << line;
        EXPECT_EQ(devices, 1);       // the attached one; the other was given back
        EXPECT_EQ(mostAtSearch, 0);  // each search began with nothing left over from the last
        if (c.screen) {
            EXPECT_EQ(searches, 1);
            EXPECT_EQ(io, 0);
            EXPECT_EQ(descriptors, 1);  // the screen's, kept
        } else {
            // A search may be under way at exit, so only what was held when one began is exact.
            EXPECT_GE(searches, 3);
        }
    }
}

TEST(SimCommands, AcknowledgementsAndBadLinesEndToEnd) {
    SimRoot root;
    root.standard(device("16x16"));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    json ids[] = {nullptr, 7, 2.5, "x", false, json::array({1}), json::object({{"a", "b"}})};
    for (auto& id : ids) b.command(json{{"op", "frame"}, {"id", id}});
    b.send("not json\n");
    b.send("[1]\n");
    b.send("{\"op\":\"fr\xc3\x28\"}\n");
    b.send("{\"op\":" + std::string(100000, '[') + "\n");
    b.send("{\"op\":\"config\",\"fps\":[],\"scale\":{},\"id\":\"types\"}\n");
    b.send("{\"op\":\"touch\",\"x\":\"left\",\"id\":\"touch\"}\n");
    b.send("{\"op\":{\"a\":1}}\n");
    b.send(std::string(3 << 20, 'x') + "\n");
    b.send("{\"op\":\"frame\",\"id\":\"last\"}\n");
    std::vector<json> got;
    while (got.empty() || got.back() != json{{"ev", "ack"}, {"op", "frame"}, {"id", "last"}}) {
        auto r = b.next();
        ASSERT_TRUE(r) << "bridge stopped answering";
        if (r->type == 'J' && r->event["ev"] != "size") got.push_back(r->event);
    }
    std::vector<json> expect;
    for (auto& id : ids) expect.push_back({{"ev", "ack"}, {"op", "frame"}, {"id", id}});
    for (int i = 0; i < 4; ++i) expect.push_back({{"ev", "error"}, {"error", "not a JSON object"}});
    expect.push_back({{"ev", "ack"}, {"op", "config"}, {"id", "types"}});
    expect.push_back({{"ev", "ack"}, {"op", "touch"}, {"id", "touch"}});
    expect.push_back({{"ev", "error"}, {"error", "unknown op {\"a\":1}"}});
    expect.push_back({{"ev", "error"}, {"error", "not a JSON object"}});
    expect.push_back({{"ev", "ack"}, {"op", "frame"}, {"id", "last"}});
    EXPECT_EQ(got, expect);
}

TEST(SimCommands, EndOfInputExitsZeroWhileFramesStream) {
    SimRoot root;
    root.standard(device("600x400", "animate"));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    expectEvent(b, "size");
    b.command(json{{"op", "config"}, {"fps", 60}});
    for (int i = 0; i < 10; ++i) expectFrame(b);
    b.closeInput();
    auto tail = b.rest(3000);  // the stream ends on a record boundary
    EXPECT_EQ(b.unreadBytes(), 0u);
    EXPECT_EQ(b.wait(), 0);
}

// EAGAIN on a non-blocking standard input or output means "not yet", not an ending.
TEST(SimCommands, NonBlockingPipesAreWaitedOn) {
    SimRoot root;
    root.standard(device("600x400", "animate"));
    Bridge b(root, {UDID}, SIG_IGN, true);
    expectEvent(b, "ready");
    expectEvent(b, "size");
    EXPECT_FALSE(b.waitFor(300)) << "an empty input was taken for its end";
    // Full-size frames at 60 a second fill the pipe while nobody reads for 2 s.
    b.command(json{{"op", "config"}, {"fps", 60}, {"scale", 1}, {"quality", 1}, {"id", "c"}});
    EXPECT_FALSE(b.waitFor(2000)) << "a full output was taken for a reader gone";
    b.command(json{{"op", "frame"}, {"id", "f"}});
    b.closeInput();
    auto all = b.rest();
    EXPECT_EQ(b.unreadBytes(), 0u);
    EXPECT_EQ(b.wait(), 0);
    uint32_t seq = 0;
    std::vector<json> acks;
    for (auto& r : all) {
        if (r.type == 'F') EXPECT_EQ(r.seq, ++seq) << "a frame was lost";
        else if (r.event["ev"] == "ack") acks.push_back(r.event["id"]);
    }
    EXPECT_GT(seq, 3u);
    EXPECT_EQ(acks, (std::vector<json>{"c", "f"}));
}

TEST(SimCommands, SlowReaderLosesNothing) {
    SimRoot root;
    root.standard(device("600x400", "animate"));
    Bridge b(root, {UDID});
    expectEvent(b, "ready");
    b.command(json{{"op", "config"}, {"fps", 60}, {"scale", 1}, {"quality", 1}});
    // Stop reading while frames keep coming and commands are sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 5; ++i) b.command(json{{"op", "frame"}, {"id", i}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    b.closeInput();
    auto all = b.rest();
    EXPECT_EQ(b.wait(), 0);
    uint32_t seq = 0;
    std::vector<json> acks;
    for (auto& r : all) {
        if (r.type == 'F') {
            EXPECT_EQ(r.seq, seq + 1) << "a frame was lost";
            seq = r.seq;
            std::vector<uint8_t> px;
            int w, h;
            EXPECT_TRUE(simp::jpegDecode(r.jpeg.data(), r.jpeg.size(), &px, &w, &h));
        } else if (r.event["ev"] == "ack" && r.event["op"] == "frame") {
            acks.push_back(r.event["id"]);
        }
    }
    // Frames kept coming after the pause, but while nobody read, the bridge waited instead of
    // producing 60 a second into a buffer.
    EXPECT_GT(seq, 2u);
    EXPECT_LT(seq, 45u);
    EXPECT_EQ(acks, (std::vector<json>{0, 1, 2, 3, 4}));
}
