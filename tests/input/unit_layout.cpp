#include <gtest/gtest.h>

#include "events/events.h"
#include "test_support.h"

class Layout : public testing::Test {
protected:
    void SetUp() override { startTestRun({"keycode"}, false); }
};

TEST_F(Layout, MatchesCaseInsensitivelyAndLowestCodeWins) {
    EXPECT_EQ(keycodeForChar("a"), 0);
    EXPECT_EQ(keycodeForChar("A"), 0);
    EXPECT_EQ(keycodeForChar("1"), 18);  // also on keypad 83: the lower code wins
    EXPECT_EQ(keycodeForChar("\r"), 36);
    EXPECT_EQ(keycodeForChar("\t"), 48);
    EXPECT_EQ(keycodeForChar("ab"), std::nullopt);
    EXPECT_EQ(keycodeForChar("!"), std::nullopt);
    EXPECT_EQ(fake().layoutCopies, fake().layoutReleases);
}

TEST_F(Layout, EmptyTextDoesNotConsultTheLayout) {
    EXPECT_EQ(keycodeForChar(""), std::nullopt);
    EXPECT_EQ(fake().layoutCopies, 0);
}

TEST_F(Layout, NoLayoutGivesNothing) {
    fake().hasLayout = false;
    EXPECT_EQ(keycodeForChar("a"), std::nullopt);
    EXPECT_EQ(fake().layoutReleases, 0);
}

TEST_F(Layout, CanonicalEquivalenceAndFullLowercasing) {
    fake().layoutKeys = {{3, u"e\u0301"}, {5, u"ß"}, {7, u"i\u0307"}, {9, u"ab"}, {11, u"\U0001F600"}};
    EXPECT_EQ(keycodeForChar("é"), 3);          // precomposed asks, decomposed key
    EXPECT_EQ(keycodeForChar("É"), 3);          // upper case precomposed
    EXPECT_EQ(keycodeForChar("ß"), 5);
    EXPECT_EQ(keycodeForChar("\u0130"), 7);     // I with dot lowercases to two code points
    EXPECT_EQ(keycodeForChar("AB"), 9);         // a key whose output is exactly two characters
    EXPECT_EQ(keycodeForChar("😀"), 11);
    EXPECT_EQ(keycodeForChar("SS"), std::nullopt);  // lowercasing, not case folding
}

TEST_F(Layout, KeysThatProduceNothingAreSkipped) {
    // A dead key produces no units on its first press; the next key with the text wins.
    fake().layoutKeys = {{10, u""}, {33, u"^"}};
    EXPECT_EQ(keycodeForChar("^"), 33);
}
