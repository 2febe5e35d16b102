// Start-up helpers: path standardisation, numeric version order, the "ready" event.
#include "unit_fixture.h"

// Each row is reduced part by part. In "/a/b/../c/../../d" the first ".." removes b, the next
// removes c and the last removes a, which leaves "/d". A ".." with nothing left to remove is
// dropped, so "/../x" gives "/x".
TEST(Paths, StandardizedLikeTheFoundationDoes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/Applications/Xcode.app/Contents/Developer/../SharedFrameworks/SimulatorKit.framework/SimulatorKit",
         "/Applications/Xcode.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit"},
        {"/a/b/./c//d/", "/a/b/c/d"},
        {"/a/b/../../..", "/"},
        {"/../x", "/x"},
        {"/a/b/../c/../../d", "/d"},
        {"rel/../x/./y", "rel/../x/y"},  // parents are reduced only in absolute paths
        {"/", "/"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(standardizePath(c.in), c.out) << c.in;
    EXPECT_EQ(joinPath("/d/Developer", "../S"), "/d/Developer/../S");
    // joinPath adds a slash only where the directory lacks one, and leaves the ".." for
    // standardizePath to reduce.
    EXPECT_EQ(joinPath("/d/Developer/", "../S"), "/d/Developer/../S");
}

// "1155.10" ranks above "1155.4" because 10 is more than 4, though plain text order says the
// opposite. Leading zeros don't count, and a string that continues after the other has ended ranks
// higher.
TEST(Versions, DigitRunsCompareByValue) {
    struct Case {
        std::string a, b;
        int order;
    } cases[] = {
        {"1155.4", "1155.4", 0},   {"1155.10", "1155.4", 1}, {"1155.3", "1155.4", -1}, {"1156", "1155.4", 1},
        {"999.9", "1155.4", -1},   {"1155.4.1", "1155.4", 1}, {"1155", "1155.4", -1},  {"01155.04", "1155.4", 0},
        {"2000", "1155.4", 1},     {"1155.4b", "1155.4", 1},  {"1155.4", "1155.4a", -1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(compareNumeric(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row checks both directions.
        EXPECT_EQ(compareNumeric(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(Ready, NamesTheChosenTransportEvenWhenItDidNotOpen) {
    gUseDtu = true;
    EXPECT_EQ(readyEvent(false, "the digitizer service did not answer (attempt 5)"),
              (json{{"ev", "ready"}, {"version", "1.0.0"}, {"hid", false}, {"transport", "dtuhid"},
                    {"hidError", "the digitizer service did not answer (attempt 5)"}}));
    gUseDtu = false;
    // With hid true the message passed in is dropped and hidError is empty.
    EXPECT_EQ(readyEvent(true, "ignored"),
              (json{{"ev", "ready"}, {"version", "1.0.0"}, {"hid", true}, {"transport", "indigo"}, {"hidError", ""}}));
}
