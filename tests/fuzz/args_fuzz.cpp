// libFuzzer target: the argument reader and the accessors on any bytes. The contract: no crash, no
// undefined behaviour, an object always comes out, every accessor answers, the echo result is one
// valid JSON text, and reading takes time in proportion to the input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu_cost.h"
#include "utf16.h"
#include "events/events.h"
#include "frontend/frontend.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "contract broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Generous: a linear reader needs well under a microsecond a byte even with the sanitizers.
    double budget = 100.0 + static_cast<double>(size) * 0.02;
    auto read = [&] { args = readArgs(text); };
    double ms = fuzzcost::leastCpuMs(budget, read, read);
    check(ms < budget, "reading took far longer than the input's size warrants");
    check(args.is_object(), "the argument object is not an object");

    // Every accessor on the keys the operations read and on the keys the input has.
    std::vector<std::string> keys = {"x", "y", "flags", "pid", "text", "char", "code", "ms", "all", "points", "codes"};
    for (auto it = args.begin(); it != args.end() && keys.size() < 64; ++it) keys.push_back(it.key());
    for (const std::string& k : keys) {
        std::optional<double> n = num(k);
        int64_t i = intArg(k, 7);
        check(i >= -1000000000000000 && i <= 1000000000000000, "int out of its clamp");
        if (!n || !std::isfinite(*n)) check(i == 7, "int of a missing or non-finite number is not the default");
        (void)str(k);
        (void)boolArg(k);
    }
    std::optional<int32_t> pid = targetPid();
    check(!pid || *pid > 0, "a pid that is not positive");
    if (auto it = args.find("points"); it != args.end()) {
        std::vector<PathPoint> points = parsePathPoints(*it);
        check(points.size() <= it->size(), "more path points than entries");
        (void)pathProblem(points);
    }

    // The echo result, as written: one valid JSON text.
    Json result{{"ok", true}, {"textUnits", sornel::utf16Length(str("text"))}};
    Json list = Json::array();
    for (auto it = args.begin(); it != args.end(); ++it) list.push_back(it.key());
    result["keys"] = list;
    std::string line;
    try {
        line = result.dump();
    } catch (const Json::exception&) {
        check(false, "the result cannot be written");
    }
    check(line.find('\n') == std::string::npos, "a line break inside the result line");
    check(!Json::parse(line, nullptr, false).is_discarded(), "the result line is not JSON");
    return 0;
}
