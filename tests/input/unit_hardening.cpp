// The logic's side of a desktop in trouble (gone, silent, a stop cutting a wait short, text it
// cannot type), the argument reader on hostile text, and the stop handler's reach into the backend.
#include <gtest/gtest.h>

#include <unistd.h>

#include "event_text.h"
#include "fake_health.h"
#include "test_support.h"

using plat::DesktopState;

namespace {

// Runs an operation to its exit with standard output sent to standard error, so that the death
// test can match the result line.
template <typename F>
void toExit(F f) {
    dup2(2, 1);
    f();
}

}  // namespace

TEST(ArgumentReader, DeepNestingLongTextsAndRepeatedKeys) {
    // 100,000 levels: no recursion anywhere, and beyond 512 the text counts as malformed.
    auto nested = [](size_t depth) {
        std::string t = "{\"a\":";
        t.append(depth, '[');
        t.append(depth, ']');
        t.append(",\"b\":1}");
        return t;
    };
    EXPECT_EQ(readArgs(nested(100000)), Json::object());
    EXPECT_EQ(readArgs(nested(512)), Json::object());  // with the object around it: 513 levels
    EXPECT_EQ(readArgs(nested(511))["b"], 1);
    struct Case {
        const char* text;
        const char* want;  // compact dump of the argument object
    };
    const Case cases[] = {
        {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},  // first place, last value
        {R"({"o":{"x":[1,{"y":null}],"x":true}})", R"({"o":{"x":true}})"},
        {R"([1,2])", "{}"},
        {R"("text")", "{}"},
        {R"({"a":1e400})", "{}"},
        {"{\"a\":\"\xff\"}", "{}"},
        {R"({"a":1} x)", "{}"},
        {"", "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(readArgs(c.text).dump(), c.want) << c.text;
}

TEST(DesktopTroubleDeathTest, ARunEndsClearlyWhenTheDesktopFailsUnderIt) {
    struct Case {
        DesktopState state;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {DesktopState::lost, 1, R"(\{"ok":false,"code":"failed","error":"the connection to the display was lost"\})"},
        {DesktopState::notAnswering, 1,
         R"(\{"ok":false,"code":"failed","error":"the display did not answer within 5 seconds"\})"},
        {DesktopState::interrupted, 3, R"(\{"ok":false,"code":"stopped","error":"stopped before it finished"\})"},
    };
    for (const Case& c : cases) {
        // Breaking after the first event: the run ends there, whatever it is doing.
        startTestRun({"type", R"({"text":"abc"})"}, false);
        fakeHealth().stateAfterNextPost = c.state;
        EXPECT_EXIT(toExit([] { opType(); }), testing::ExitedWithCode(c.status), c.line);

        // Breaking after the last event: success is only reported once the desktop confirms.
        startTestRun({"click", R"({"x":1,"y":2})"}, false);
        fakeHealth().stateOnConfirm = c.state;
        EXPECT_EXIT(toExit([] { opClick(); }), testing::ExitedWithCode(c.status), c.line);

        // A lookup on a desktop in trouble says so rather than "no key".
        startTestRun({"keycode", R"({"char":"@"})"}, false);
        fakeHealth().state = c.state;
        EXPECT_EXIT(toExit([] { opKeycode(); }), testing::ExitedWithCode(c.status), c.line);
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
        std::string want = "\"display\":\"";
        want.append(c.word);
        want.append("\"");
        EXPECT_EXIT(toExit([] { opStatus(); }), testing::ExitedWithCode(0), want);
    }
}

TEST(DesktopTroubleDeathTest, ACharacterThatCannotBeTypedFailsAndIsNotCounted) {
    startTestRun({"type", R"({"text":"aЖb"})"}, false);
    fakeHealth().untypable.assign(1, u'\u0416');  // Ж
    EXPECT_EXIT(toExit([] { opType(); }), testing::ExitedWithCode(1),
                R"(\{"ok":false,"code":"failed","error":"could not type the character \\"Ж\\": )");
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
    EXPECT_EXIT(toExit([] {
                    stopNow();
                }),
                testing::ExitedWithCode(3), "stopped before it finished");
}
