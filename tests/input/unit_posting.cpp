/*
 * Checks the layer that sends events: post either hands an event to the fake system or, in a dry
 * run, only counts it and records drag points. The other tests cover what surrounds that: reading
 * the target process, asking for permission, building key events, letting go of held keys and
 * buttons, waiting, and cutting key text into pieces. Much of the state is global, such as
 * dryCount, dryPath, downKeys, downButton, postedAny and stopRequested, so a test calls
 * startTestRun before it touches any of it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "events/events.h"
#include "platform/key_text.h"
#include "exit_capture.h"
#include "test_support.h"

namespace {

Event flagsChanged(uint16_t code, uint64_t flags) {
    Event e;
    e.type = kEventFlagsChanged;
    e.keycode = code;
    e.flags = flags;
    return e;
}

Event ofType(int type) {
    Event e;
    e.type = type;
    return e;
}

}  // namespace

TEST(DryRunAccounting, ClassifiesEveryEventKind) {
    struct Case {
        Event event;
        const char* kind;
    };
    // A flagsChanged event has no direction of its own, so it is judged by whether the bit
    // belonging to its key is set. Key 56 with 0x20000 is a press, but with 0x100000 it is a
    // release, since that bit belongs to key 55. Key 57 with 0x1E0000 is a release as well: none
    // of those bits is its own.
    const Case cases[] = {
        {ofType(kEventLeftMouseDown), "mouseDown"},   {ofType(kEventRightMouseDown), "mouseDown"},
        {ofType(kEventOtherMouseDown), "mouseDown"},  {ofType(kEventLeftMouseUp), "mouseUp"},
        {ofType(kEventRightMouseUp), "mouseUp"},      {ofType(kEventOtherMouseUp), "mouseUp"},
        {ofType(kEventKeyDown), "keyDown"},           {ofType(kEventKeyUp), "keyUp"},
        {ofType(kEventMouseMoved), "other"},          {ofType(kEventLeftMouseDragged), "other"},
        {ofType(kEventRightMouseDragged), "other"},   {ofType(kEventOtherMouseDragged), "other"},
        {ofType(kEventScrollWheel), "other"},         {flagsChanged(56, 0x20000), "keyDown"},
        {flagsChanged(56, 0), "keyUp"},               {flagsChanged(56, 0x100000), "keyUp"},
        {flagsChanged(55, 0x100000 | 0x20000), "keyDown"}, {flagsChanged(57, 0x1E0000), "keyUp"},
    };
    for (const Case& c : cases) {
        startTestRun({"click"}, true);
        post(c.event);
        // All kinds are checked, not just the expected one, so an event counted under two kinds
        // fails too.
        for (const auto& [kind, n] : dryCount) {
            EXPECT_EQ(n, kind == c.kind ? 1 : 0) << "type " << c.event.type << " code " << c.event.keycode << " "
                                                << kind;
        }
        EXPECT_TRUE(fake().posted.empty());
        EXPECT_FALSE(postedAny);
    }
}

TEST(DryRunAccounting, RecordsOnlyDragEventsRoundedHalfAwayFromZero) {
    startTestRun({"drag_path"}, true);
    Event drag = ofType(kEventLeftMouseDragged);
    drag.location = {10.5, -3.5};
    drag.pressure = 0.25;
    // The start is moved 1234.4 ms into the past, so the entry's time in milliseconds must come
    // out at 1234 or a little more.
    dryStart = std::chrono::steady_clock::now() - std::chrono::microseconds(1234400);
    post(drag);
    post(ofType(kEventMouseMoved));
    ASSERT_EQ(dryPath.size(), 1u);
    // An entry holds x, y, pressure in thousandths and milliseconds since the start: 10.5 becomes
    // 11, -3.5 becomes -4 and 0.25 becomes 250.
    EXPECT_EQ(dryPath[0][0], 11);
    EXPECT_EQ(dryPath[0][1], -4);
    EXPECT_EQ(dryPath[0][2], 250);
    // The recording time is taken when posting; allow for a slow machine.
    EXPECT_GE(dryPath[0][3], 1234);
    EXPECT_LT(dryPath[0][3], 1334);
    // The plain move is counted as well, although it left no entry in the path.
    EXPECT_EQ(dryCount["other"], 2);
}

TEST(DryRunAccounting, PathStopsAt6000EntriesButCountingGoesOn) {
    startTestRun({"drag_path"}, true);
    Event drag = ofType(kEventRightMouseDragged);
    // One event more than the path can hold: the last is counted but not recorded.
    for (int i = 0; i < 6001; ++i) post(drag);
    EXPECT_EQ(dryPath.size(), 6000u);
    EXPECT_EQ(dryCount["other"], 6001);
}

TEST(Posting, AbsentEventChangesNothing) {
    // Building an event can yield nothing, so post has to accept an empty optional in both modes
    // without counting it or marking the run as having posted.
    for (bool dry : {false, true}) {
        startTestRun({"click"}, dry);
        post(std::nullopt);
        EXPECT_TRUE(fake().posted.empty());
        EXPECT_FALSE(postedAny);
        EXPECT_TRUE(dryPath.empty());
        for (const auto& [kind, n] : dryCount) EXPECT_EQ(n, 0) << kind;
    }
}

TEST(Posting, NormalModePostsToSystemOrPidAndMarksPosted) {
    startTestRun({"key"}, false);
    post(ofType(kEventKeyDown));
    // With a process id the event goes to that process; without one, as above, it goes to the
    // system as a whole.
    post(ofType(kEventKeyUp), 4242);
    ASSERT_EQ(fake().posted.size(), 2u);
    EXPECT_FALSE(fake().posted[0].pid.has_value());
    EXPECT_EQ(fake().posted[1].pid, 4242);
    EXPECT_TRUE(postedAny);
    for (const auto& [kind, n] : dryCount) EXPECT_EQ(n, 0) << kind;
}

TEST(Posting, DryReportOnlyInDryRuns) {
    startTestRun({"click"}, false);
    EXPECT_EQ(dryReport(), Json::object());
    EXPECT_EQ(withDryReport(Json{{"ok", true}}), (Json{{"ok", true}}));
    startTestRun({"click"}, true);
    post(ofType(kEventKeyDown));
    Json merged = withDryReport(Json{{"ok", true}, {"dry", "mine"}});
    EXPECT_EQ(merged["dry"], "mine");  // the result's own key wins
    EXPECT_EQ(withDryReport(Json{{"ok", true}})["dry"]["keyDown"], 1);
}

TEST(TargetPid, ReadsOnlyPositiveProcessIds) {
    struct Case {
        const char* args;
        std::optional<int32_t> pid;
    };
    // The number is cut to a whole one first and must then be above 0, so 123.9 gives 123 while
    // 0.5 gives 0 and is refused. The top of the range is exclusive: 2147483646 is accepted, but
    // 2147483647 is not.
    const Case cases[] = {
        {R"({"pid":123})", 123},        {R"({"pid":"123"})", 123},      {R"({"pid":123.9})", 123},
        {R"({"pid":true})", 1},         {R"({"pid":0})", std::nullopt}, {R"({"pid":-5})", std::nullopt},
        {R"({"pid":2147483647})", std::nullopt}, {R"({"pid":2147483646})", 2147483646},
        {R"({"pid":"abc"})", std::nullopt}, {R"({})", std::nullopt},     {R"({"pid":"inf"})", std::nullopt},
        {R"({"pid":0.5})", std::nullopt},   {R"({"pid":".23"})", std::nullopt}, {R"({"pid":1})", 1},
    };
    for (const Case& c : cases) {
        startTestRun({"type", c.args}, false);
        EXPECT_EQ(targetPid(), c.pid) << c.args;
    }
}

TEST(RequirePosting, AsksAccessibilityFirstAndSkipsInDryRuns) {
    startTestRun({"click"}, true);
    fake().axTrusted = false;
    fake().postAllowed = false;
    requirePosting();  // returns: a dry run needs no permission
    EXPECT_TRUE(fake().queries.empty());

    startTestRun({"click"}, false);
    requirePosting();
    // Once the first permission is there, the second is not asked for.
    EXPECT_EQ(fake().queries, std::vector<std::string>{"axTrusted"});

    startTestRun({"click"}, false);
    fake().axTrusted = false;
    requirePosting();
    // Either permission is enough: with the first one refused, the call still returns because the
    // second is granted.
    EXPECT_EQ(fake().queries, (std::vector<std::string>{"axTrusted", "postAllowed"}));
}

TEST(RequirePostingDeathTest, FailsNotTrustedWithoutEitherPermission) {
    startTestRun({"click"}, false);
    fake().axTrusted = false;
    fake().postAllowed = false;
    // The words come from the platform: macOS's own sentence here, what the system lacks elsewhere.
    CapturedExit e = captureExit(requirePosting);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.line["code"], "not-trusted");
    EXPECT_EQ(e.line["error"], "Accessibility is not turned on for Studio Sornel, so macOS would drop this input.");
}

TEST(KeyFactory, ModifierKeysAreFlagsChangedEventsOthersKeyDownOrUp) {
    startTestRun({"key"}, false);
    // The range reaches past both ends of the modifier codes 54 to 63, so a limit that is off by
    // one shows up at 53 or 64.
    for (int code = 50; code <= 66; ++code) {
        for (bool down : {true, false}) {
            std::optional<Event> e = key(static_cast<uint16_t>(code), down, 0x20000);
            ASSERT_TRUE(e);
            int want = (code >= 54 && code <= 63) ? kEventFlagsChanged : (down ? kEventKeyDown : kEventKeyUp);
            EXPECT_EQ(e->type, want) << code;
            EXPECT_EQ(e->keycode, code);
            EXPECT_EQ(e->keyDown, down);
            // The flags are taken as passed in, for a release as well as a press.
            EXPECT_EQ(e->flags, 0x20000u);
        }
    }
}

TEST(KeyFactory, NoEventSourceMeansNoEvents) {
    startTestRun({"key"}, false);
    eventSource = nullptr;
    EXPECT_FALSE(key(0, true, 0).has_value());
    EXPECT_FALSE(mouse(kEventLeftMouseDown, {1, 2}, 0).has_value());
}

TEST(ReleaseAll, KeysComeUpInReverseToWhereTheyWentThenTheButtonAtThePointer) {
    // The run's own flags are 0x20000, so the zero flags checked below show that the releases do
    // not pick them up.
    startTestRun({"drag", R"({"flags":131072})"}, false);
    // Listed in the order they were pressed: 55 first, to the system, then 0, to process 4242.
    // They must come up the other way round, each at the target that saw it go down.
    downKeys = {{55, std::nullopt}, {0, 4242}};
    // A held button stores the event type that releases it, so releaseAll need not work out which
    // button it was.
    downButton = HeldButton{kEventLeftMouseUp, 0};
    fake().pointer = Point{3.5, 4};
    releaseAll();
    ASSERT_EQ(fake().posted.size(), 3u);
    const PostedEvent& first = fake().posted[0];
    EXPECT_EQ(first.event.type, kEventKeyUp);
    EXPECT_EQ(first.event.keycode, 0);
    EXPECT_EQ(first.event.flags, 0u);
    EXPECT_EQ(first.pid, 4242);
    const PostedEvent& second = fake().posted[1];
    EXPECT_EQ(second.event.type, kEventFlagsChanged);
    EXPECT_EQ(second.event.keycode, 55);
    EXPECT_EQ(second.event.flags, 0u);
    EXPECT_FALSE(second.pid.has_value());
    const PostedEvent& button = fake().posted[2];
    EXPECT_EQ(button.event.type, kEventLeftMouseUp);
    EXPECT_EQ(button.event.location.x, 3.5);
    EXPECT_EQ(button.event.location.y, 4);
    EXPECT_EQ(button.event.flags, 0u);  // posted as created, without the run's modifier flags
    EXPECT_EQ(button.event.clickState, 0);
    EXPECT_TRUE(downKeys.empty());
    EXPECT_FALSE(downButton.has_value());
}

TEST(ReleaseAll, WithoutAPointerTheButtonIsForgottenUnposted) {
    startTestRun({"drag"}, false);
    // A button is released where the pointer is now. With no pointer position there is nowhere to
    // post it, but the held state must still be cleared.
    downButton = HeldButton{kEventRightMouseUp, 1};
    fake().pointer = std::nullopt;
    releaseAll();
    EXPECT_TRUE(fake().posted.empty());
    EXPECT_FALSE(downButton.has_value());
}

TEST(Pause, WaitsInSlicesAndReturnsAtOnceOnceAStopIsRequested) {
    startTestRun({"hold"}, false);
    auto t0 = std::chrono::steady_clock::now();
    sornel::pause(35);
    double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 35);
    // The upper limit is loose because a busy machine can oversleep; only the lower one is exact.
    EXPECT_LT(waited, 1000);
    stopRequested = 1;
    t0 = std::chrono::steady_clock::now();
    // With the flag already set, a wait of five seconds must end almost at once.
    sornel::pause(5000);
    waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    stopRequested = 0;
    EXPECT_LT(waited, 1000);
}

// The pieces a key event's text is sent in where the platform keeps only so many units per event:
// in order, none over the limit, and never a surrogate pair cut in two.
TEST(KeyTextPieces, StayWithinTheLimitAndKeepSurrogatePairsWhole) {
    const std::u16string ascii40(40, u'a');
    // 22 units in all. A cut at 20 would fall inside the pair, so the first piece stops at 19 and
    // the second takes the pair and the b, which makes 3.
    const std::u16string pairAtTheEdge = std::u16string(19, u'x') + u"\U0001F600" + u"b";  // pair at units 19..20
    // Five surrogate pairs and three joiners make 13 units. Only pairs are kept whole, not the
    // joined emoji: written twice, it is cut at unit 19, in the middle of the second family.
    const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F3FD";
    // The high surrogate at unit 19 is followed by a y, so there is no pair and the cut stays at
    // 20.
    const std::u16string loneHigh = std::u16string(19, u'x') + u"\xD83D" + u"y";  // no pair to keep
    struct Case {
        std::u16string text;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        {u"", {}},
        {u"abc", {3}},
        {std::u16string(20, u'a'), {20}},
        {ascii40, {20, 20}},
        {pairAtTheEdge, {19, 3}},
        {family, {family.size()}},          // 13 units: one event
        {family + family, {19, 7}},         // 26 units: unit 19 starts a pair, which goes on whole
        {loneHigh, {20, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string_view> pieces = plat::keyTextPieces(c.text, plat::KEY_TEXT_MAX_UNITS);
        std::vector<size_t> sizes;
        std::u16string joined;
        for (std::u16string_view p : pieces) {
            sizes.push_back(p.size());
            joined += p;
        }
        EXPECT_EQ(sizes, c.sizes) << c.text.size();
        // Joining the pieces in order must give back the text exactly, so no unit is lost,
        // repeated or moved.
        EXPECT_EQ(joined, c.text);
    }
}
