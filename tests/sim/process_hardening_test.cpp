// sornel-sim against a careless or hostile parent: a reader that goes away, large lines and the
// memory they cost, and a devices file full of large devices that are never attached.
#include <thread>

#include "bridge_process.h"
#include "jpeg_decode.h"

namespace {

const char* UDID = "5E1A0C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B";
// The bridge's longest line (README), newline not counted.
constexpr size_t MAX_LINE_FOR_TEST = 1u << 20;

// A field of /proc/<pid>/status in KiB, -1 when unreadable.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

bool sanitized() { return SORNEL_SANITIZED_BUILD != 0; }

json nextEvent(Bridge& b) {
    for (;;) {
        auto r = b.next();
        if (!r) return json();
        if (r->type == 'J' && r->event["ev"] != "size") return r->event;
    }
}

}  // namespace

TEST(SimHardening, AGoneReaderEndsTheRunWithStatus3WhateverSigpipeIs) {
    for (auto sigpipe : {SIG_IGN, SIG_DFL}) {
        SimRoot root;
        root.standard("version 1155.4\ndevice " + std::string(UDID) + " 300x200 animate\n");
        Bridge b(root, {UDID}, sigpipe);
        auto ready = b.next();
        ASSERT_TRUE(ready && ready->type == 'J');
        b.command(json{{"op", "config"}, {"fps", 60}});
        b.next();
        b.closeOutput();
        // Frames keep coming from the animated screen: the first one that cannot be written ends
        // the run, while standard input is still open.
        auto status = b.waitFor(5000);
        ASSERT_TRUE(status) << "still running with nobody reading (SIGPIPE "
                            << (sigpipe == SIG_IGN ? "ignored" : "default") << ")";
        EXPECT_EQ(*status, 3) << (sigpipe == SIG_IGN ? "ignored" : "default");
    }
}

TEST(SimHardening, ALargeLineCostsASmallMultipleOfItsSizeAndIsGivenBack) {
    if (sanitized()) GTEST_SKIP() << "memory figures of a sanitizer build say nothing about the program";
    SimRoot root;
    root.standard("version 1155.4\ndevice " + std::string(UDID) + " 16x16\n");
    Bridge b(root, {UDID});
    ASSERT_EQ(nextEvent(b)["ev"], "ready");
    b.command(json{{"op", "frame"}, {"id", 0}});
    ASSERT_EQ(nextEvent(b)["id"], 0);
    // Anonymous memory only: the code that reads large lines is paged in on first use.
    long base = statusKb(b.pid(), "RssAnon");
    ASSERT_GT(base, 0);
    // 1 MiB of the most expensive shape for a JSON document: empty objects.
    std::string line = "{\"op\":\"frame\",\"id\":\"big\",\"x\":[";
    while (line.size() + 6 < MAX_LINE_FOR_TEST) line += "{},";
    line.back() = ']';
    line += "}\n";
    b.send(line);
    ASSERT_EQ(nextEvent(b)["id"], "big");
    // The peak less the pages of files (code), which only grow.
    long peak = statusKb(b.pid(), "VmHWM") - (statusKb(b.pid(), "VmRSS") - statusKb(b.pid(), "RssAnon"));
    long afterBig = statusKb(b.pid(), "RssAnon");
    // Somewhere under the limit a line over it is refused, and what was taken is given back.
    b.send(std::string(MAX_LINE_FOR_TEST + 1, ' ') + "\n");
    EXPECT_EQ(nextEvent(b)["error"], "not a JSON object");
    b.command(json{{"op", "frame"}, {"id", 1}});
    ASSERT_EQ(nextEvent(b)["id"], 1);
    long after = statusKb(b.pid(), "RssAnon");
    EXPECT_LT(peak - base, 6 * 1024) << "peak " << peak << " KiB over a base of " << base << " KiB";
    EXPECT_LT(after - base, 1024) << "kept " << after - base << " KiB after the large lines (" << afterBig - base
                                  << " after the first)";
}

TEST(SimHardening, DevicesThatAreNotAttachedAreNeverDrawn) {
    SimRoot root;
    // Eight screens of 64 MiB each, and the small one that is attached, last.
    std::string text = "version 1155.4\n";
    for (int i = 0; i < 8; ++i) text += "device 00000000-0000-0000-0000-00000000000" + std::to_string(i) + " 4096x4096\n";
    text += "device " + std::string(UDID) + " 64x32\n";
    root.standard(text);
    Bridge b(root, {UDID});
    ASSERT_EQ(nextEvent(b)["ev"], "ready");
    auto frame = b.next();
    while (frame && frame->type != 'F') frame = b.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 32);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(simp::jpegDecode(frame->jpeg.data(), frame->jpeg.size(), &px, &w, &h));
    EXPECT_NEAR(px[((h / 4) * w + w / 4) * 4 + 2], 255, 12);  // top left quadrant red: picture 0
    long peak = statusKb(b.pid(), "VmHWM");
    EXPECT_LT(peak, 160 * 1024) << "peak " << peak << " KiB";
}
