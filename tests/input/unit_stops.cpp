// A stop request landing at every step of the keyboard and mouse operations: whatever the step,
// the run ends with no key and no button down.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "events/events.h"
#include "exit_capture.h"
#include "fake_health.h"
#include "test_support.h"

namespace {

// Starts the operation in a child whose fake desktop receives the stop while the nth event is
// posted; what the child writes is the fake server's report at exit of what is still held.
ForkedBody startStoppedAtPost(const std::vector<std::string>& commandLine, void (*op)(), int n, bool interrupts) {
    return startCapture([&] {
        int report = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        startTestRun(commandLine, false);
        fake().stopAtPost = n;
        fake().stopInterrupts = interrupts;
        fake().downReportFd = report;
        op();
    });
}

}  // namespace

TEST(StopAnywhere, NoKeyOrButtonIsLeftDownWhicheverEventTheStopArrivesWith) {
    struct Case {
        std::vector<std::string> commandLine;
        void (*op)();
    };
    const Case cases[] = {
        {{"key", R"({"code":2,"flags":1441792})"}, opKey},  // Command, Control, Shift
        {{"type", R"({"text":"a\n\tb\u00e9\r\n"})"}, opType},
        {{"hold", R"({"codes":[56,0,59,60],"flags":131072,"ms":20})"}, opHold},
        {{"click", R"({"x":5,"y":6,"count":3,"flags":655360})"}, opClick},  // Option, Shift
        {{"drag", R"({"x1":0,"y1":0,"x2":9,"y2":9,"steps":3,"flags":262144})"}, opDrag},
        {{"drag_path", R"({"points":[[1,1],[2,2,5],[3,3,5]],"flags":1048576})"}, opDragPath},
    };
    for (const Case& c : cases) {
        for (bool interrupts : {false, true}) {
            int stopped = 0;
            int n = 1;
            bool reachedEnd = false;
            // Eight stop points at a time, each in a process of its own.
            while (!reachedEnd && n < 200) {
                std::vector<ForkedBody> batch;
                for (int k = 0; k < 8; ++k) batch.push_back(startStoppedAtPost(c.commandLine, c.op, n + k, interrupts));
                for (int k = 0; k < 8; ++k) {
                    CapturedExit r = finishCapture(batch[static_cast<size_t>(k)]);
                    const std::string where = c.commandLine[0] + " " + c.commandLine[1] + ", stop with event " +
                                              std::to_string(n + k) + (interrupts ? " in a wait" : "");
                    EXPECT_TRUE(r.status == 0 || r.status == 3) << where << ": status " << r.status;
                    if (r.out.find("not reached") != std::string::npos) {
                        reachedEnd = true;
                        continue;
                    }
                    EXPECT_EQ(r.out, "keys; no button\n") << where;
                    if (r.status == 3) ++stopped;
                }
                n += 8;
            }
            EXPECT_TRUE(reachedEnd) << c.commandLine[0];
            // "key" has no stop point once dispatched: it always completes.
            if (c.commandLine[0] != "key") {
                EXPECT_GT(stopped, 0) << c.commandLine[0];
            }
        }
    }
}
