// libFuzzer target for sornel-sim's command lines: any bytes given to commandLine must give a
// well-formed record stream holding exactly the events the line calls for, judged against the
// JSON reader's own reading of the line, in time that grows with the line and no faster.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge.h"
#include "cpu_cost.h"
#include "record_reader.h"

namespace {

void check(bool ok, const char* what, std::string_view line) {
    if (ok) return;
    std::fprintf(stderr, "broken contract: %s\nline (%zu bytes): %.*s\n", what, line.size(),
                 static_cast<int>(std::min<size_t>(line.size(), 400)), line.data());
    std::abort();
}

int depth(const json& v) {
    int d = 0;
    if (v.is_structured())
        for (auto& e : v) d = std::max(d, depth(e));
    return v.is_structured() ? d + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gOut = simp::queueCreate("sornel.sim.out");
    gHidQ = simp::queueCreate("sornel.sim.hid");
    gFrameQ = simp::queueCreate("sornel.sim.frame");
    // No transport and no device: input commands are refused, frames never come, nothing waits.
    gHid = nullptr;
    // With no device there is no screen: the one error saying so is had here, before any line, so
    // the frame timer a "config" starts writes nothing into a line's events.
    FILE* sink = std::fopen("/dev/null", "w");
    gStdout = sink;
    captureFrame();
    gStdout = stdout;
    std::fclose(sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    // Records are written to a descriptor, so the stream goes to a temporary file.
    FILE* out = std::tmpfile();
    // Far above a linear reader's cost, sanitizers included; a reader that rescans what it read
    // goes past it on lines of a few KiB. Runs after the first write nowhere.
    double budget = 50 + 0.05 * static_cast<double>(size);
    double spent = fuzzcost::leastCpuMs(
        budget,
        [&] {
            gStdout = out;
            commandLine(line);
        },
        [&] {
            FILE* sink = std::fopen("/dev/null", "w");
            gStdout = sink;
            commandLine(line);
            std::fclose(sink);
        });
    gStdout = out;
    check(spent < budget, "time out of proportion to the line", line);
    std::string buf;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) buf.push_back(static_cast<char>(c));
    size_t len = buf.size();

    // A number beyond the range of a double makes the JSON reader refuse the line (and any event
    // echoing it as an id); the unit tests judge those lines. Here: whole records only.
    bool overflow = false;
    try {
        (void)json::parse(line.begin(), line.end());
    } catch (const json::out_of_range&) {
        overflow = true;
    } catch (const json::exception&) {
    }

    std::vector<json> events;
    for (size_t at = 0; at < len;) {
        records::Record r;
        long used = records::parseRecord(reinterpret_cast<const uint8_t*>(buf.data()) + at, len - at, &r);
        check(used > 0 && r.type == 'J', "not a whole JSON record", line);
        at += static_cast<size_t>(used);
        if (overflow) continue;
        json e = json::parse(r.payload, r.payload + r.length, nullptr, false);
        check(e.is_object() && e.contains("ev") && e["ev"].is_string(), "record is not an event object", line);
        events.push_back(std::move(e));
    }
    std::fclose(out);
    gStdout = stdout;
    gForce = false;
    if (overflow) return 0;

    // What the JSON reader makes of the line.
    json ref = json::parse(line.begin(), line.end(), nullptr, false);
    bool command = ref.is_object() && line.find('\0') == std::string_view::npos && depth(ref) <= MAX_COMMAND_DEPTH;
    if (!command) {
        check(events.size() == 1 && events[0] == json{{"ev", "error"}, {"error", "not a JSON object"}},
              "a line that is no command object must get exactly \"not a JSON object\"", line);
        return 0;
    }
    const json* op = ref.contains("op") ? &ref["op"] : nullptr;
    std::string name = op && op->is_string() ? op->get<std::string>() : "";
    if (name == "frame" || name == "config") {
        if (!ref.contains("id")) {
            check(events.empty(), "no id, yet an answer", line);
            return 0;
        }
        check(events.size() == 1 && events[0]["ev"] == "ack" && events[0]["op"] == name && events[0].size() == 3,
              "one acknowledgement expected", line);
        check(events[0]["id"] == ref["id"], "the id came back changed", line);
        return 0;
    }
    check(events.size() == 1 && events[0]["ev"] == "error" && events[0].size() == 2 &&
              events[0]["error"].is_string(),
          "one error event expected", line);
    const std::string& error = events[0]["error"].get_ref<const std::string&>();
    if (name == "touch" || name == "button" || name == "key" || name == "text")
        check(error == "input is not available for this simulator", "input refused with the wrong message", line);
    else if (name != "orient")
        check(error.rfind("unknown op ", 0) == 0, "an unknown op is not reported as one", line);
    return 0;
}
