/*
 * Table-driven and literal checks of the text helpers from events.h: grapheme segmentation,
 * conversion between UTF-8 and UTF-16, lowercasing and canonical comparison. Expected values are
 * spelled as exact code units, so a differently normalized result fails. toUtf8 also labels the
 * failures of the cluster and equivalence tables, so a fault there garbles those messages too.
 */
#include <gtest/gtest.h>

#include "events/events.h"

TEST(Text, GraphemeClustersAreUserPerceivedCharacters) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> clusters;
    };
    const Case cases[] = {
        {u"", {}},
        {u"ab", {u"a", u"b"}},
        {u"a\r\nb\r\r\n\n", {u"a", u"\r\n", u"b", u"\r", u"\r\n", u"\n"}},
        {u"e\u0301x", {u"e\u0301", u"x"}},
        {u"\U0001F44D\U0001F3FD!", {u"\U0001F44D\U0001F3FD", u"!"}},               // skin tone
        {u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {u"\U0001F1E9\U0001F1EA", u"\U0001F1EB\U0001F1F7"}},  // flags
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467", {u"\U0001F468\u200D\U0001F469\u200D\U0001F467"}},  // ZWJ
        {u"\u1100\u1161\u11A8", {u"\u1100\u1161\u11A8"}},                           // Hangul jamo
        {u"日本", {u"日", u"本"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> got;
        // Each view is copied into an owned string, since the expected clusters are a vector of
        // strings and the comparison needs the same type.
        for (std::u16string_view v : graphemeClusters(c.text)) got.emplace_back(v);
        EXPECT_EQ(got, c.clusters) << toUtf8(c.text);
    }
}

TEST(Text, Utf8RoundTripAndSubstitution) {
    EXPECT_EQ(toUtf16("aé😀"), u"aé\U0001F600");
    EXPECT_EQ(toUtf8(u"aé\U0001F600"), "aé😀");
    // The byte 0xFF occurs nowhere in UTF-8, so it becomes one U+FFFD while the "a" before it
    // survives.
    EXPECT_EQ(toUtf16("a\xff"), u"a\uFFFD");
}

TEST(Text, LowercasingAndCanonicalEquivalence) {
    EXPECT_EQ(lowerCase(u"ABC xyz"), u"abc xyz");
    EXPECT_EQ(lowerCase(u"ÀÉÎ"), u"àéî");
    EXPECT_EQ(lowerCase(u"\u0130"), u"i\u0307");  // full lowercasing lengthens
    EXPECT_EQ(lowerCase(u"ΣΑΣ"), u"σας");          // final sigma in context
    struct Case {
        std::u16string a, b;
        bool equal;
    };
    // Pairs differ in code units yet may be equal: U+212B decomposes to the same sequence as
    // U+00C5, and U+037E is canonically a plain semicolon. A base letter without its accent stays
    // different.
    const Case cases[] = {
        {u"é", u"e\u0301", true},     {u"\u212B", u"\u00C5", true},  {u";", u"\u037E", true},
        {u"a", u"b", false},          {u"é", u"e", false},           {u"ab", u"ab", true},
        {u"\u1E69", u"s\u0323\u0307", true},  // combining marks reordered canonically
    };
    for (const Case& c : cases) EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << toUtf8(c.a) << " " << toUtf8(c.b);
}
