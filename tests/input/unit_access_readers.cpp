// Readers of accessibility attributes and the small helpers the accessibility operations share.
#include <gtest/gtest.h>

#include "access/access.h"
#include "fake_access.h"
#include "fake_apps.h"
#include "test_support.h"

// Pins down what the accessibility readers and the shared text helpers return for ordinary and
// awkward input. The tree tests start a run, build fake nodes known by an integer, give them
// attributes or errors, and read them back through axHandle. A failed read, a missing value or an
// unusable kind comes back as nullopt or an empty list, so callers get no error code. The hash,
// bundle and text tests need no nodes and compare plain results.
TEST(AxReaders, AbsentOnErrorsMissingValuesAndWrongKinds) {
    startTestRun({"axtree"}, false);
    int n = axNode("AXButton");
    int other = axNode("AXGroup");
    axSetNumber(n, "Zero", 0);
    axSetNumber(n, "Two", 2);
    // Reals are cut toward zero, not floored: 3.7 reads as 3 and -3.7 as -3, where flooring would
    // give -4.
    axSetNumber(n, "Real", 3.7);
    axSetNumber(n, "NegReal", -3.7);
    axSetBool(n, "Yes", true);
    axSetText(n, "Text", u"héllo");
    axSetElement(n, "Elem", other);
    axSetError(n, "Broken", plat::AX_ERROR_CANNOT_COMPLETE);
    fakeAx().nodes[n].attrs["Nil"] = FakeAttr{};  // success without a value
    {
        // The inner block ends the life of e before the live count is read; a handle still held
        // there would make the count nonzero.
        AxElement e = axHandle(n);
        EXPECT_EQ(boolAttr(e, "Zero"), false);
        // A number counts as true when it is not 0, so 2 is true; in the other direction a stored
        // true reads as the integer 1.
        EXPECT_EQ(boolAttr(e, "Two"), true);
        EXPECT_EQ(boolAttr(e, "Yes"), true);
        EXPECT_EQ(boolAttr(e, "Text"), std::nullopt);
        EXPECT_EQ(boolAttr(e, "Broken"), std::nullopt);
        EXPECT_EQ(boolAttr(e, "Nil"), std::nullopt);
        EXPECT_EQ(intAttr(e, "Real"), 3);
        EXPECT_EQ(intAttr(e, "NegReal"), -3);
        EXPECT_EQ(intAttr(e, "Yes"), 1);
        EXPECT_EQ(intAttr(e, "Text"), std::nullopt);
        EXPECT_EQ(axString(e, "Text"), "héllo");
        EXPECT_EQ(axString(e, "Two"), std::nullopt);
        EXPECT_EQ(axString(e, "Missing"), std::nullopt);
        // Equality goes by the element, not the handle: the copy read from the attribute equals a
        // new handle to the same node.
        EXPECT_EQ(axElement(e, "Elem"), axHandle(other));
        EXPECT_EQ(axElement(e, "Text"), std::nullopt);
        EXPECT_EQ(axElement(e, "Nil"), std::nullopt);
    }
    EXPECT_EQ(fakeAx().live, 0) << "every copied handle is released";
}

TEST(AxReaders, KidsIsEmptyUnlessTheChildrenAreAListOfElements) {
    startTestRun({"axtree"}, false);
    int a = axNode("AXGroup");
    int b = axNode("AXGroup");
    int c = axNode("AXGroup");
    int d = axNode("AXGroup");
    int child = axNode("AXButton");
    // The same child is listed twice on purpose: kids returns both entries, so dropping repeats is
    // left to the caller.
    axSetChildren(a, {child, child});
    axSetError(b, "AXChildren", plat::AX_ERROR_CANNOT_COMPLETE);
    axSetText(c, "AXChildren", u"not a list");
    EXPECT_EQ(kids(axHandle(a)).size(), 2u);
    EXPECT_TRUE(kids(axHandle(b)).empty());
    EXPECT_TRUE(kids(axHandle(c)).empty());
    EXPECT_TRUE(kids(axHandle(d)).empty());  // no such attribute
}

TEST(AxReaders, FrameNeedsBothGeometryValues) {
    startTestRun({"axtree"}, false);
    int whole = axNode("AXButton", std::vector<double>{10, 20, 30, 40});
    // A size of 0 by 0 is still a frame, so callers that want visible elements have to test the
    // size themselves.
    int zero = axNode("AXButton", std::vector<double>{5, 6, 0, 0});
    int posOnly = axNode("AXButton", std::vector<double>{1, 2, 3, 4});
    axSetError(posOnly, "AXSize", plat::AX_ERROR_NO_VALUE);
    int textPos = axNode("AXButton", std::vector<double>{1, 2, 3, 4});
    axSetText(textPos, "AXPosition", u"1,2");
    int swapped = axNode("AXButton", std::vector<double>{1, 2, 3, 4});
    fakeAx().nodes[swapped].attrs["AXPosition"].kind = plat::AxValue::Kind::size;  // does not unbox as a point

    std::optional<Rect> r = axFrame(axHandle(whole));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x, 10);
    EXPECT_EQ(r->height, 40);
    r = axFrame(axHandle(zero));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 0);
    EXPECT_EQ(r->height, 0);
    EXPECT_FALSE(axFrame(axHandle(posOnly)));
    EXPECT_FALSE(axFrame(axHandle(textPos)));
    // A boxed value of the wrong kind only loses its own half: the point falls back to 0,0 while
    // the size 3 by 4 survives. A text in the same place gives no frame.
    r = axFrame(axHandle(swapped));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->y, 0);
    EXPECT_EQ(r->width, 3);
}

TEST(AxReaders, RealWindowIsAnAXWindowOtherThanTheApplication) {
    startTestRun({"axtree"}, false);
    int app = axNode("AXWindow");  // an application claiming the window role
    int window = axNode("AXWindow");
    int sheet = axNode("AXSheet");
    int noRole = axNode("AXWindow");
    axSetError(noRole, "AXRole", plat::AX_ERROR_CANNOT_COMPLETE);
    AxElement appEl = axHandle(app);
    EXPECT_FALSE(realWindow(std::nullopt, appEl));
    // The role alone would let this node pass; it is refused because it equals appEl, even through
    // a separate handle.
    EXPECT_FALSE(realWindow(axHandle(app), appEl));
    EXPECT_FALSE(realWindow(axHandle(sheet), appEl));
    EXPECT_FALSE(realWindow(axHandle(noRole), appEl));
    EXPECT_EQ(realWindow(axHandle(window), appEl), axHandle(window));
}

TEST(Fnv1a, HashesUtf16CodeUnits) {
    EXPECT_EQ(fnv1a(u""), 2166136261u);
    EXPECT_EQ(fnv1a(u"abc"), 440920331u);
    EXPECT_EQ(fnv1a(u"\u20AC"), 2839424075u);
    // A character outside the BMP contributes both surrogates: same as hashing them one by one.
    uint32_t h = 0x811C9DC5u;
    // Each 16-bit unit is mixed in whole, not byte by byte, and the unsigned product wraps modulo
    // 2^32.
    for (char16_t u : {char16_t(0xD83D), char16_t(0xDC4D)}) h = (h ^ u) * 0x01000193u;
    EXPECT_EQ(fnv1a(u"\U0001F44D"), h);
}

TEST(ChromiumBundle, PrefixOfTheLowerCasedIdentifier) {
    startTestRun({"axtree"}, false);
    // The prefix need not end at a dot, so com.google.chromeremotedesktop matches, but it must
    // begin at the first character, so xcom.google.chrome does not.
    const std::pair<const char*, bool> cases[] = {
        {"com.google.Chrome", true},           {"com.google.Chrome.canary", true},
        {"com.microsoft.edgemac.Beta", true},  {"com.google.chromeremotedesktop", true},
        {"company.thebrowser.Browser", true},  {"org.chromium.Chromium", true},
        {"org.example.editor", false},         {"", false},
        {"com.google", false},                 {"xcom.google.chrome", false},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(isChromiumBundle(id), want) << id;

    // The desktop's own identifiers count the same way, beside the macOS ones.
    EXPECT_FALSE(isChromiumBundle("chromium-browser"));
    fakeApps().localChromiumBundles = {"chromium", "google-chrome"};
    EXPECT_TRUE(isChromiumBundle("chromium-browser"));
    EXPECT_TRUE(isChromiumBundle("Google-Chrome-Beta"));
    EXPECT_TRUE(isChromiumBundle("com.google.Chrome"));
    EXPECT_FALSE(isChromiumBundle("org.gnome.chromium"));
}

TEST(TextHelpers, TrimmingAndCharacterCuts) {
    startTestRun({"axtree"}, false);
    EXPECT_EQ(trimmedAll(u" \t\n Save \u00A0\r\n"), u"Save");
    // Only blanks and tabs go here. The newline stops the trim from the right, so the space before
    // it stays too.
    EXPECT_EQ(trimmedBlanks(u" \t Save \n"), u"Save \n");
    EXPECT_EQ(normalizedTitle(u"  Save As\u2026\t"), u"save as...");
    EXPECT_EQ(normalizedTitle(u"\u00C9DIT"), u"\u00E9dit");
    EXPECT_EQ(normalizedTitle(u""), u"");
    // A thumbs-up with a skin tone is one character of four units.
    std::u16string emoji = u"\U0001F44D\U0001F3FD";
    std::u16string s;
    for (int i = 0; i < 130; ++i) s += emoji;
    // 120 characters of 4 units each make 480 units out of the 520 put in; counting units instead
    // would keep only 30 thumbs.
    EXPECT_EQ(firstCharacters(s, 120).size(), 480u);
    EXPECT_EQ(firstCharacters(u"short", 120), u"short");
}
