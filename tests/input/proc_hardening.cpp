// Hostile or careless hosts, without a display: arguments of any depth, a stop while "-" input is
// still open, a stop sent before the program ran, and a display that takes the connection but
// never answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "child_process.h"

namespace {

RunResult run(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions opts;
    opts.args = args;
    opts.env = std::move(env);
    return runProgram(SORNEL_INPUT_BIN, opts);
}

std::string nested(int depth, const std::string& after) {
    return "{\"a\":" + std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') +
           after + "}";
}

// A TCP "X server" on 127.0.0.1 that accepts connections and never says a word.
struct SilentServer {
    int fd = -1;
    int display = -1;
    SilentServer() {
        for (int n = 60; n < 400 && display < 0; ++n) {
            int s = closeOnExec(socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(6000 + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 16) == 0) {
                fd = s;
                display = n;
            } else {
                close(s);
            }
        }
    }
    ~SilentServer() {
        if (fd >= 0) close(fd);
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(display); }
};

}  // namespace

TEST(HostileArguments, AnyNestingGivesOneLineAndNoCrash) {
    // Deep nesting followed by one more member used to overflow the stack while the object grew.
    RunResult deep = run({"version", nested(60000, ",\"b\":1")});
    EXPECT_EQ(deep.status, 0);
    EXPECT_EQ(deep.termSignal, 0);
    EXPECT_EQ(nlohmann::json::parse(deep.out)["ok"], true);

    // Up to 512 levels the object is read; deeper, the whole text counts as malformed.
    struct Case {
        int depth;
        nlohmann::json keys;
    };
    // (Through standard input: a command-line argument holds at most 128 KiB.)
    for (const Case& c : {Case{510, {"a", "b"}}, Case{513, nlohmann::json::array()}, Case{500000, nlohmann::json::array()}}) {
        RunOptions opts;
        opts.args = {"echo", "-"};
        opts.stdinData = nested(c.depth, ",\"b\":1");
        RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
        EXPECT_EQ(r.status, 0) << c.depth;
        EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false)["keys"], c.keys) << c.depth;
    }

    // Repeated keys: the first place, the last value; many keys are read in one pass.
    std::string many = "{";
    for (int i = 0; i < 20000; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += "\"k5\":\"again\",\"text\":\"xy\"}";
    RunOptions opts;
    opts.args = {"echo", "-"};
    opts.stdinData = many;
    nlohmann::json j = nlohmann::json::parse(runProgram(SORNEL_INPUT_BIN, opts).out);
    EXPECT_EQ(j["keys"].size(), 20001u);
    EXPECT_EQ(j["textUnits"], 2);
}

TEST(StopWhileReadingInput, EndsTheReadWithTheStopLine) {
    RunOptions opts;
    opts.args = {"type", "-"};
    opts.stdinData = "{\"text\":";  // written, and the pipe stays open
    opts.holdStdin = true;
    opts.env["SORNEL_INPUT_DRY"] = "1";
    opts.signal = SIGTERM;
    opts.signalAfterMs = 300;
    RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "{\"ok\":false,\"code\":\"stopped\",\"error\":\"stopped before it finished\","
                     "\"dry\":{\"keyDown\":0,\"keyUp\":0,\"mouseDown\":0,\"mouseUp\":0,\"other\":0}}\n");
    EXPECT_LT(r.elapsedMs, 3000);
}

TEST(StopBeforeTheProgramRuns, IsStillAStop) {
    // A host that starts us with the stop signals blocked, and a stop sent before we ran: the
    // signal is pending at our start and must end the run with the stop line.
    ChildOptions opts;
    opts.args = {"version"};
    opts.pendingSignal = SIGTERM;
    ChildProcess child(SORNEL_INPUT_BIN, opts);
    while (child.fill(10000)) {
    }
    std::string text = child.buffered();
    EXPECT_EQ(child.wait().status, 3);
    EXPECT_EQ(text, "{\"ok\":false,\"code\":\"stopped\",\"error\":\"stopped before it finished\"}\n");
}

TEST(SilentDisplay, StatusReportsItAndAStopEndsTheWait) {
    SilentServer server;
    ASSERT_GE(server.display, 0) << "no free port for a silent display";
    RunResult status = run({"status"}, {{"DISPLAY", server.name()}, {"AT_SPI_BUS_ADDRESS", std::nullopt}});
    EXPECT_EQ(status.status, 0);
    nlohmann::json j = nlohmann::json::parse(status.out);
    EXPECT_EQ(j["display"], "not answering");
    EXPECT_EQ(j["postEvent"], false);
    EXPECT_EQ(j["screen"], false);
    EXPECT_GT(status.elapsedMs, 4500);  // one deadline of 5 s, not one per query
    EXPECT_LT(status.elapsedMs, 9000);

    // Posting to it fails clearly.
    RunResult type = run({"type", R"({"text":"a"})"}, {{"DISPLAY", server.name()}, {"SORNEL_INPUT_DRY", std::nullopt},
                                                    {"AT_SPI_BUS_ADDRESS", std::nullopt}});
    EXPECT_EQ(type.status, 1);
    EXPECT_EQ(type.out, "{\"ok\":false,\"code\":\"failed\",\"error\":\"the display did not answer within 5 seconds\"}\n");

    // A stop while waiting for it ends the wait at once.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        RunOptions opts;
        opts.args = {"status"};
        opts.env = {{"DISPLAY", server.name()}, {"AT_SPI_BUS_ADDRESS", std::nullopt}};
        opts.signal = sig;
        opts.signalAfterMs = 500;
        RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
        EXPECT_EQ(r.status, 3) << sig;
        EXPECT_EQ(r.out, "{\"ok\":false,\"code\":\"stopped\",\"error\":\"stopped before it finished\"}\n");
        EXPECT_LT(r.elapsedMs, 2500) << sig;
    }
}
