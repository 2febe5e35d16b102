// The AT-SPI to macOS accessibility mapping: roles in context and GTK menu shortcuts.
#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

#include <cstring>

#include "platform/linux/access_map.h"

using namespace plat::atspimap;

// The same AT-SPI role can need different answers, so each row fixes a context and the pair
// expected from roleFor. ATSPI_ROLE_MENU, for example, is AXMenuBarItem under a menu bar,
// AXMenuItem under another menu and AXMenu under a panel.
TEST(AccessRoles, RolesInTheirContext) {
    struct Case {
        int role;
        int parent;
        // Decides between AXTextField and AXTextArea in the two ATSPI_ROLE_TEXT rows, which are
        // otherwise equal.
        bool singleLine;
        const char* axRole;
        // An empty string means no subrole. EXPECT_STREQ tells "" from a null pointer, so roleFor
        // has to return "" here and not nullptr.
        const char* subrole;
    };
    // The last row lies past the end of the AT-SPI enumeration: a role number the mapping does not
    // know must still come back as AXUnknown.
    const Case cases[] = {
        {ATSPI_ROLE_PASSWORD_TEXT, ATSPI_ROLE_PANEL, true, "AXSecureTextField", ""},
        {ATSPI_ROLE_CHECK_BOX, ATSPI_ROLE_PANEL, false, "AXCheckBox", ""},
        {ATSPI_ROLE_TOGGLE_BUTTON, ATSPI_ROLE_PANEL, false, "AXCheckBox", ""},
        {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_PANEL, false, "AXButton", ""},
        {ATSPI_ROLE_MENU_BAR, ATSPI_ROLE_FILLER, false, "AXMenuBar", ""},
        {ATSPI_ROLE_MENU, ATSPI_ROLE_MENU_BAR, false, "AXMenuBarItem", ""},
        {ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU_BAR, false, "AXMenuBarItem", ""},
        {ATSPI_ROLE_MENU, ATSPI_ROLE_MENU, false, "AXMenuItem", ""},
        {ATSPI_ROLE_MENU, ATSPI_ROLE_PANEL, false, "AXMenu", ""},
        {ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU, false, "AXMenuItem", ""},
        {ATSPI_ROLE_CHECK_MENU_ITEM, ATSPI_ROLE_MENU, false, "AXMenuItem", ""},
        {ATSPI_ROLE_SEPARATOR, ATSPI_ROLE_MENU, false, "AXMenuItem", ""},
        {ATSPI_ROLE_SEPARATOR, ATSPI_ROLE_PANEL, false, "AXSplitter", ""},
        {ATSPI_ROLE_FRAME, ATSPI_ROLE_APPLICATION, false, "AXWindow", "AXStandardWindow"},
        {ATSPI_ROLE_DIALOG, ATSPI_ROLE_APPLICATION, false, "AXWindow", "AXDialog"},
        {ATSPI_ROLE_DIALOG, ATSPI_ROLE_DOCUMENT_WEB, false, "AXGroup", "AXApplicationDialog"},
        {ATSPI_ROLE_FRAME, ATSPI_ROLE_PANEL, false, "AXGroup", ""},
        {ATSPI_ROLE_DOCUMENT_WEB, ATSPI_ROLE_PANEL, false, "AXWebArea", ""},
        {ATSPI_ROLE_TEXT, ATSPI_ROLE_PANEL, true, "AXTextField", ""},
        {ATSPI_ROLE_TEXT, ATSPI_ROLE_PANEL, false, "AXTextArea", ""},
        {ATSPI_ROLE_ENTRY, ATSPI_ROLE_FORM, true, "AXTextField", ""},
        {ATSPI_ROLE_LABEL, ATSPI_ROLE_PANEL, false, "AXStaticText", ""},
        {ATSPI_ROLE_PAGE_TAB, ATSPI_ROLE_PAGE_TAB_LIST, false, "AXRadioButton", "AXTabButton"},
        {ATSPI_ROLE_PAGE_TAB_LIST, ATSPI_ROLE_PANEL, false, "AXTabGroup", ""},
        {ATSPI_ROLE_TREE_ITEM, ATSPI_ROLE_TREE, false, "AXRow", "AXOutlineRow"},
        {ATSPI_ROLE_SPIN_BUTTON, ATSPI_ROLE_PANEL, false, "AXIncrementor", ""},
        {ATSPI_ROLE_LINK, ATSPI_ROLE_PARAGRAPH, false, "AXLink", ""},
        {ATSPI_ROLE_APPLICATION, -1, false, "AXApplication", ""},
        {ATSPI_ROLE_REDUNDANT_OBJECT, ATSPI_ROLE_PANEL, false, "AXUnknown", ""},
        {ATSPI_ROLE_LAST_DEFINED + 5, ATSPI_ROLE_PANEL, false, "AXUnknown", ""},
    };
    for (const Case& c : cases) {
        RoleContext ctx;
        ctx.role = c.role;
        ctx.parentRole = c.parent;
        ctx.singleLine = c.singleLine;
        AxRoleName r = roleFor(ctx);
        EXPECT_STREQ(r.role, c.axRole) << c.role << " under " << c.parent;
        EXPECT_STREQ(r.subrole, c.subrole) << c.role << " under " << c.parent;
    }
    // Both checks use one context, so hasTextChild alone turns the pop-up button into an editable
    // combo box.
    RoleContext combo;
    combo.role = ATSPI_ROLE_COMBO_BOX;
    EXPECT_STREQ(roleFor(combo).role, "AXPopUpButton");
    combo.hasTextChild = true;
    EXPECT_STREQ(roleFor(combo).role, "AXComboBox");
}

TEST(AccessRoles, EveryRoleHasAName) {
    for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
        // The casts give the braced list a single element type; -1 beside bare enumerators would
        // not compile.
        for (int parent : {-1, static_cast<int>(ATSPI_ROLE_APPLICATION), static_cast<int>(ATSPI_ROLE_MENU)}) {
            RoleContext ctx;
            ctx.role = role;
            ctx.parentRole = parent;
            AxRoleName r = roleFor(ctx);
            // Must be an ASSERT: strncmp on a null role would be undefined behaviour.
            ASSERT_NE(r.role, nullptr);
            EXPECT_EQ(std::strncmp(r.role, "AX", 2), 0) << role;
        }
    }
}

// A binding has up to three fields parted by semicolons, and the shortcut is the third:
// "n;<Alt>f:n;<Primary>n" gives N with Control. Text without semicolons, such as "<Primary>q", is
// read as the shortcut itself, while an empty third field means none, whatever the first two hold.
TEST(AccessShortcuts, GtkKeyBindingsInMacTerms) {
    struct Case {
        const char* binding;
        // Letters are expected in upper case and key names as their character, so "comma" becomes
        // ",". Keys without a printable character, such as F5, have a virtual key and a glyph
        // instead.
        const char* cmdChar;  // nullptr: none
        int64_t vk;           // -1: none
        int64_t glyph;        // -1: none
        // A sum of 1 for Shift, 2 for Alt, 4 for Control and 8 for "without Command". Super counts
        // as Command and so drops the 8: <Control><Shift>a is 1 + 4 + 8 = 13, <Super><Shift>z is
        // 1, and <Super>s is 0, which is still a valid shortcut.
        int64_t mods;         // -1: no shortcut at all
    };
    const Case cases[] = {
        {"n;<Alt>f:n;<Primary>n", "N", -1, -1, 4 | 8},
        {";;<Control><Shift>a", "A", -1, -1, 1 | 4 | 8},
        {";;<Alt>m", "M", -1, -1, 2 | 8},
        {";;<Super>s", "S", -1, -1, 0},
        {";;<Super><Shift>z", "Z", -1, -1, 1},
        {";;F5", nullptr, 96, 0x73, 8},
        {";;<Primary>Delete", nullptr, 117, 0x0A, 4 | 8},
        {";;<Primary>Return", nullptr, 36, 0x0B, 4 | 8},
        {";;<Primary>Page_Down", nullptr, 121, 0x6B, 4 | 8},
        {";;<Primary>comma", ",", -1, -1, 4 | 8},
        {";;<Primary>2", "2", -1, -1, 4 | 8},
        {"<Primary>q", "Q", -1, -1, 4 | 8},
        {"<Alt>f;<Alt>f;", nullptr, -1, -1, -1},
        {"", nullptr, -1, -1, -1},
        {";;<Primary>", nullptr, -1, -1, -1},
        {";;<Bogus>x", nullptr, -1, -1, -1},
        {";;<Primary>XF86AudioPlay", nullptr, -1, -1, -1},
        {";;<Primary", nullptr, -1, -1, -1},
    };
    for (const Case& c : cases) {
        std::optional<MenuShortcut> s = menuShortcut(c.binding);
        // Tests below zero, not for zero, because 0 is plain Command.
        if (c.mods < 0) {
            EXPECT_FALSE(s) << c.binding;
            continue;
        }
        // Ends the test on a missing shortcut, since the lines below dereference the optional.
        ASSERT_TRUE(s) << c.binding;
        // The null check comes before the std::string is built, which may not be made from a null
        // pointer. The sentinels turn into nullopt, so a row without a value also demands that the
        // field is absent.
        EXPECT_EQ(s->cmdChar, c.cmdChar ? std::optional<std::string>(c.cmdChar) : std::nullopt) << c.binding;
        EXPECT_EQ(s->virtualKey, c.vk >= 0 ? std::optional<int64_t>(c.vk) : std::nullopt) << c.binding;
        EXPECT_EQ(s->glyph, c.glyph >= 0 ? std::optional<int64_t>(c.glyph) : std::nullopt) << c.binding;
        EXPECT_EQ(s->modifiers, c.mods) << c.binding;
    }
}
