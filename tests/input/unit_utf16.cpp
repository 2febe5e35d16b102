// UTF-8 and UTF-16 as both programs convert and count text: well-formed text both ways, and each
// ill-formed sequence as one U+FFFD.
#include <gtest/gtest.h>

#include "utf16.h"

TEST(Utf16, ConvertsAndCountsLikeTheOtherEncoding) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Hi!\t\n", u"Hi!\t\n"},
        {"caf\xC3\xA9", u"caf\u00E9"},                       // 2 bytes
        {"\xE2\x82\xAC 5", u"\u20AC 5"},                        // 3 bytes
        {"\xF0\x9F\x91\x8D", u"\U0001F44D"},                   // 4 bytes: a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                   // the last code point
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // NUL is a character
    };
    for (auto& c : cases) {
        EXPECT_EQ(sornel::utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(sornel::utf16Length(c.utf8), c.utf16.size()) << c.utf8;
        EXPECT_EQ(sornel::utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    EXPECT_EQ(sornel::codePoints("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x91\x8D\x80"), U"a\u00E9\u20AC\U0001F44D\uFFFD");
}

TEST(Utf16, EachIllFormedSequenceIsOneReplacementCharacter) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\x80", u"\uFFFD"},                    // a stray continuation byte
        {"a\xC3", u"a\uFFFD"},                  // cut short at the end
        {"\xC3(", u"\uFFFD("},                  // cut short: the next byte starts anew
        {"\xE2\x82(", u"\uFFFD("},
        {"\xC0\xAF", u"\uFFFD"},                // overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD"},            // overlong in three bytes
        {"\xED\xA0\x80", u"\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},        // past U+10FFFF
        {"\xFF\xFEz", u"\uFFFD\uFFFDz"},        // bytes that start nothing
    };
    for (auto& c : cases) {
        EXPECT_EQ(sornel::utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
        EXPECT_EQ(sornel::utf16Length(c.utf8), c.utf16.size()) << testing::PrintToString(c.utf8);
    }
    // Unpaired surrogates going the other way.
    EXPECT_EQ(sornel::utf16ToUtf8(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(sornel::utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}
