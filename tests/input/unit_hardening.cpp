// The logic's side of a desktop in trouble (gone, silent, a stop cutting a wait short, text it
// cannot type), and the stop handler's reach into the backend.
#include <gtest/gtest.h>

#include <unistd.h>

#include "event_text.h"
#include "exit_capture.h"
#include "fake_health.h"
#include "test_support.h"

using plat::DesktopState;

using Line = nlohmann::ordered_json;

TEST(DesktopTroubleDeathTest, ARunEndsClearlyWhenTheDesktopFailsUnderIt) {
    struct Case {
        DesktopState state;
        int status;
        Line line;
    };
    const Case cases[] = {
        {DesktopState::lost, 1, {{"ok", false}, {"code", "failed"}, {"error", "the connection to the display was lost"}}},
        {DesktopState::notAnswering, 1,
         {{"ok", false}, {"code", "failed"}, {"error", "the display did not answer within 5 seconds"}}},
        {DesktopState::interrupted, 3, {{"ok", false}, {"code", "stopped"}, {"error", "stopped before it finished"}}},
    };
    for (const Case& c : cases) {
        // Breaking after the first event: the run ends there, whatever it is doing.
        startTestRun({"type", R"({"text":"abc"})"}, false);
        fakeHealth().stateAfterNextPost = c.state;
        CapturedExit typed = captureExit(opType);
        EXPECT_EQ(typed.status, c.status);
        EXPECT_EQ(typed.line, c.line);

        // Breaking after the last event: success is only reported once the desktop confirms.
        startTestRun({"click", R"({"x":1,"y":2})"}, false);
        fakeHealth().stateOnConfirm = c.state;
        CapturedExit clicked = captureExit(opClick);
        EXPECT_EQ(clicked.status, c.status);
        EXPECT_EQ(clicked.line, c.line);

        // A lookup on a desktop in trouble says so rather than "no key".
        startTestRun({"keycode", R"({"char":"@"})"}, false);
        fakeHealth().state = c.state;
        CapturedExit looked = captureExit(opKeycode);
        EXPECT_EQ(looked.status, c.status);
        EXPECT_EQ(looked.line, c.line);
    }
}

TEST(DesktopTroubleDeathTest, StatusReportsTheDisplayInsteadOfFailing) {
    struct Case {
        DesktopState state;
        const char* word;
    };
    for (const Case& c : {Case{DesktopState::ok, "ok"}, Case{DesktopState::none, "none"},
                          Case{DesktopState::notAnswering, "not answering"}, Case{DesktopState::lost, "lost"}}) {
        startTestRun({"status"}, false);
        fakeHealth().state = c.state;
        CapturedExit e = captureExit(opStatus);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.line["ok"], true);
        EXPECT_EQ(e.line["display"], c.word);
    }
}

TEST(DesktopTroubleDeathTest, ACharacterThatCannotBeTypedFailsAndIsNotCounted) {
    startTestRun({"type", R"({"text":"aЖb"})"}, false);
    fakeHealth().untypable.assign(1, u'\u0416');  // Ж
    CapturedExit e = captureExit(opType);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.line["code"], "failed");
    EXPECT_EQ(e.line["error"].get<std::string>().rfind("could not type the character \"Ж\": ", 0), 0u) << e.line;
}

TEST(StopHandler, AlsoEndsTheDesktopsWaits) {
    startTestRun({"version"}, false);
    raise(SIGTERM);
    EXPECT_EQ(stopRequested, 1);
    EXPECT_EQ(fakeHealth().stopSignals, 1);
    stopRequested = 0;
}

TEST(StopPathDeathTest, ReleasesWithoutCuttingItsOwnWaitsShort) {
    startTestRun({"hold", R"({"codes":[0]})"}, false);
    keyDown(0, 0, std::nullopt);
    fakeHealth().state = DesktopState::interrupted;  // a stop already cut a wait short
    CapturedExit e = captureExit(stopNow);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.line, (Line{{"ok", false}, {"code", "stopped"}, {"error", "stopped before it finished"}}));
}
