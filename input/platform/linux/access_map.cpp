/*
 * Translates Linux AT-SPI accessibility data into the macOS accessibility vocabulary: element
 * roles become AX role and subrole names, and menu key bindings become the modifier bits,
 * characters, virtual keys and glyphs of a macOS menu item. Role mapping depends on the parent and
 * a few content hints as well as on the role itself, because AT-SPI uses one role where macOS has
 * several. The functions keep no state between calls and read only their arguments and constant
 * tables, so they can be called in any order.
 */
#include "access_map.h"

#include <atspi/atspi-constants.h>

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace plat::atspimap {

namespace {

// Selects the roles that roleFor treats as real windows when their parent is the application. The
// same nine roles are listed again in roleFor's nested-window case, so a role added here needs a
// place there too, or it gets no nested mapping of its own.
bool isWindowRole(int role) {
    switch (role) {
        case ATSPI_ROLE_FRAME: case ATSPI_ROLE_DIALOG: case ATSPI_ROLE_ALERT: case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_FILE_CHOOSER: case ATSPI_ROLE_COLOR_CHOOSER: case ATSPI_ROLE_FONT_CHOOSER:
        case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_INPUT_METHOD_WINDOW:
            return true;
        default:
            return false;
    }
}

// The menu bar is left out on purpose: its children become AXMenuBarItem rather than AXMenuItem,
// so callers test for it separately.
bool inMenu(int parentRole) {
    return parentRole == ATSPI_ROLE_MENU || parentRole == ATSPI_ROLE_POPUP_MENU;
}

}  // namespace

// AT-SPI gives the same role to a menu and to the entry that opens it, and only the parent tells
// them apart. The parents accepted here are the ones for which roleFor returns AXMenuBarItem or
// AXMenuItem instead of AXMenu, so the two must change together.
bool isSubmenuItem(const RoleContext& c) {
    return c.role == ATSPI_ROLE_MENU && (c.parentRole == ATSPI_ROLE_MENU_BAR || inMenu(c.parentRole));
}

// Takes the AT-SPI role, not the mapped name, because the mapping loses this distinction: a check
// menu item becomes a plain AXMenuItem, while a page tab becomes AXRadioButton although it is not
// checkable here.
bool isCheckable(int role) {
    return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_RADIO_BUTTON ||
           role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

// Takes the mapped macOS name, as returned by roleFor. AXSecureTextField is not in the list, so a
// password field does not count as having a text value.
bool hasTextValue(std::string_view axRole) {
    return axRole == "AXStaticText" || axRole == "AXTextField" || axRole == "AXTextArea" ||
           axRole == "AXComboBox" || axRole == "AXSearchField";
}

// Windows directly under the application are settled first, then one switch handles the remaining
// cases. The parent role, editable, hasTextChild and singleLine matter only in the cases that read
// them; elsewhere the role alone decides.
AxRoleName roleFor(const RoleContext& c) {
    // Top-level windows of an application, whatever kind, are what macOS calls windows.
    if (isWindowRole(c.role) && c.parentRole == ATSPI_ROLE_APPLICATION) {
        // Every branch returns, so the window roles in the main switch are reached only for a
        // parent other than the application. The default covers plain windows, internal frames and
        // input method windows.
        switch (c.role) {
            case ATSPI_ROLE_FRAME: return {"AXWindow", "AXStandardWindow"};
            case ATSPI_ROLE_DIALOG: case ATSPI_ROLE_ALERT: case ATSPI_ROLE_FILE_CHOOSER:
            case ATSPI_ROLE_COLOR_CHOOSER: case ATSPI_ROLE_FONT_CHOOSER:
                return {"AXWindow", "AXDialog"};
            default: return {"AXWindow", "AXFloatingWindow"};
        }
    }
    switch (c.role) {
        case ATSPI_ROLE_PUSH_BUTTON: return {"AXButton", ""};
        case ATSPI_ROLE_PUSH_BUTTON_MENU: return {"AXMenuButton", ""};
        case ATSPI_ROLE_CHECK_BOX: case ATSPI_ROLE_TOGGLE_BUTTON: return {"AXCheckBox", ""};
        case ATSPI_ROLE_RADIO_BUTTON: return {"AXRadioButton", ""};
        case ATSPI_ROLE_COMBO_BOX:
            // A combo box the user can type into, or one with a text child, is AXComboBox, which
            // hasTextValue accepts. A pure chooser becomes AXPopUpButton, which it rejects.
            return c.editable || c.hasTextChild ? AxRoleName{"AXComboBox", ""} : AxRoleName{"AXPopUpButton", ""};
        case ATSPI_ROLE_AUTOCOMPLETE: return {"AXComboBox", ""};
        case ATSPI_ROLE_PASSWORD_TEXT: return {"AXSecureTextField", ""};
        case ATSPI_ROLE_TEXT: case ATSPI_ROLE_ENTRY:
            return c.singleLine ? AxRoleName{"AXTextField", ""} : AxRoleName{"AXTextArea", ""};
        case ATSPI_ROLE_EDITBAR: return {"AXTextField", ""};
        case ATSPI_ROLE_TERMINAL: return {"AXTextArea", ""};
        case ATSPI_ROLE_LABEL: case ATSPI_ROLE_STATIC: case ATSPI_ROLE_ACCELERATOR_LABEL:
            return {"AXStaticText", ""};
        case ATSPI_ROLE_MENU_BAR: return {"AXMenuBar", ""};
        case ATSPI_ROLE_MENU:
            if (c.parentRole == ATSPI_ROLE_MENU_BAR) return {"AXMenuBarItem", ""};
            if (inMenu(c.parentRole)) return {"AXMenuItem", ""};
            return {"AXMenu", ""};
        case ATSPI_ROLE_POPUP_MENU: return {"AXMenu", ""};
        case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            // Unlike the menu role above, an item whose parent is neither a menu bar nor a menu
            // still becomes AXMenuItem.
            return c.parentRole == ATSPI_ROLE_MENU_BAR ? AxRoleName{"AXMenuBarItem", ""} : AxRoleName{"AXMenuItem", ""};
        case ATSPI_ROLE_SEPARATOR:
            // A menu separator is an untitled menu item on macOS.
            return inMenu(c.parentRole) ? AxRoleName{"AXMenuItem", ""} : AxRoleName{"AXSplitter", ""};
        case ATSPI_ROLE_SLIDER: case ATSPI_ROLE_DIAL: return {"AXSlider", ""};
        case ATSPI_ROLE_SPIN_BUTTON: return {"AXIncrementor", ""};
        case ATSPI_ROLE_LINK: return {"AXLink", ""};
        case ATSPI_ROLE_PAGE_TAB: return {"AXRadioButton", "AXTabButton"};
        case ATSPI_ROLE_PAGE_TAB_LIST: return {"AXTabGroup", ""};
        case ATSPI_ROLE_TABLE_CELL: case ATSPI_ROLE_COLUMN_HEADER: case ATSPI_ROLE_ROW_HEADER:
        case ATSPI_ROLE_TABLE_COLUMN_HEADER: case ATSPI_ROLE_TABLE_ROW_HEADER:
            return {"AXCell", ""};
        case ATSPI_ROLE_TABLE_ROW: return {"AXRow", ""};
        case ATSPI_ROLE_TREE_ITEM: return {"AXRow", "AXOutlineRow"};
        case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON: case ATSPI_ROLE_ANIMATION: case ATSPI_ROLE_DESKTOP_ICON:
        case ATSPI_ROLE_ARROW:
            return {"AXImage", ""};
        case ATSPI_ROLE_DOCUMENT_WEB: return {"AXWebArea", ""};
        case ATSPI_ROLE_DOCUMENT_FRAME: case ATSPI_ROLE_DOCUMENT_TEXT: case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION: case ATSPI_ROLE_DOCUMENT_EMAIL:
            return {"AXGroup", "AXDocument"};
        case ATSPI_ROLE_APPLICATION: return {"AXApplication", ""};
        case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DIALOG: case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_FILE_CHOOSER: case ATSPI_ROLE_COLOR_CHOOSER: case ATSPI_ROLE_FONT_CHOOSER:
        case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_INPUT_METHOD_WINDOW:
            // Nested inside a window (web dialogs, embedded choosers): a group, as macOS shows them.
            return {"AXGroup", c.role == ATSPI_ROLE_DIALOG || c.role == ATSPI_ROLE_ALERT ? "AXApplicationDialog" : ""};
        case ATSPI_ROLE_PROGRESS_BAR: return {"AXProgressIndicator", ""};
        case ATSPI_ROLE_LEVEL_BAR: return {"AXLevelIndicator", ""};
        case ATSPI_ROLE_SCROLL_BAR: return {"AXScrollBar", ""};
        case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_VIEWPORT: return {"AXScrollArea", ""};
        case ATSPI_ROLE_SPLIT_PANE: return {"AXSplitGroup", ""};
        case ATSPI_ROLE_TABLE: case ATSPI_ROLE_TREE_TABLE: return {"AXTable", ""};
        case ATSPI_ROLE_TREE: return {"AXOutline", ""};
        case ATSPI_ROLE_LIST: case ATSPI_ROLE_LIST_BOX: case ATSPI_ROLE_DESCRIPTION_LIST: return {"AXList", ""};
        case ATSPI_ROLE_TOOL_BAR: return {"AXToolbar", ""};
        case ATSPI_ROLE_TOOL_TIP: return {"AXHelpTag", ""};
        case ATSPI_ROLE_HEADING: return {"AXHeading", ""};
        case ATSPI_ROLE_RULER: return {"AXRuler", ""};
        case ATSPI_ROLE_DATE_EDITOR: return {"AXDateField", ""};
        // Containers and content roles with no closer name here are spelled out so that they
        // become AXGroup; a role dropped from this list would fall through to AXUnknown.
        case ATSPI_ROLE_CALENDAR: case ATSPI_ROLE_CANVAS: case ATSPI_ROLE_DESKTOP_FRAME: case ATSPI_ROLE_DIRECTORY_PANE:
        case ATSPI_ROLE_DRAWING_AREA: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_FOCUS_TRAVERSABLE:
        case ATSPI_ROLE_GLASS_PANE: case ATSPI_ROLE_HTML_CONTAINER: case ATSPI_ROLE_LAYERED_PANE:
        case ATSPI_ROLE_LIST_ITEM: case ATSPI_ROLE_OPTION_PANE: case ATSPI_ROLE_PANEL: case ATSPI_ROLE_ROOT_PANE:
        case ATSPI_ROLE_STATUS_BAR: case ATSPI_ROLE_EXTENDED: case ATSPI_ROLE_HEADER: case ATSPI_ROLE_FOOTER:
        case ATSPI_ROLE_PARAGRAPH: case ATSPI_ROLE_EMBEDDED: case ATSPI_ROLE_CHART: case ATSPI_ROLE_CAPTION:
        case ATSPI_ROLE_PAGE: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_FORM: case ATSPI_ROLE_COMMENT:
        case ATSPI_ROLE_GROUPING: case ATSPI_ROLE_IMAGE_MAP: case ATSPI_ROLE_NOTIFICATION: case ATSPI_ROLE_INFO_BAR:
        case ATSPI_ROLE_TITLE_BAR: case ATSPI_ROLE_BLOCK_QUOTE: case ATSPI_ROLE_AUDIO: case ATSPI_ROLE_VIDEO:
        case ATSPI_ROLE_DEFINITION: case ATSPI_ROLE_ARTICLE: case ATSPI_ROLE_LANDMARK: case ATSPI_ROLE_LOG:
        case ATSPI_ROLE_MARQUEE: case ATSPI_ROLE_MATH: case ATSPI_ROLE_RATING: case ATSPI_ROLE_TIMER:
        case ATSPI_ROLE_MATH_FRACTION: case ATSPI_ROLE_MATH_ROOT: case ATSPI_ROLE_SUBSCRIPT:
        case ATSPI_ROLE_SUPERSCRIPT: case ATSPI_ROLE_DESCRIPTION_TERM: case ATSPI_ROLE_DESCRIPTION_VALUE:
        case ATSPI_ROLE_FOOTNOTE: case ATSPI_ROLE_CONTENT_DELETION: case ATSPI_ROLE_CONTENT_INSERTION:
        case ATSPI_ROLE_MARK: case ATSPI_ROLE_SUGGESTION:
            return {"AXGroup", ""};
        default:  // invalid, unknown, redundant object, and roles newer than this table
            return {"AXUnknown", ""};
    }
}

namespace {

// macOS kAXMenuItemModifier bits: Shift 1, Option 2, Control 4, no Command 8.
const int64_t MOD_SHIFT = 1;
const int64_t MOD_OPTION = 2;
const int64_t MOD_CONTROL = 4;
// This bit is inverted: it is set when Command is absent. Control+Shift is therefore 4 + 1 + 8 =
// 13, while Command with no other modifier sets no bits at all.
const int64_t MOD_NO_COMMAND = 8;

// One row of the lookup table for non-printing keys. The keysym is compared exactly, including
// case, and synonyms such as Prior and Page_Up have separate rows with equal values.
struct NamedKey {
    const char* keysym;
    int64_t vk;
    int64_t glyph;  // kMenu*Glyph
};

// Keys a shortcut names without a printable character: the macOS virtual key and menu glyph.
const NamedKey NAMED_KEYS[] = {
    {"Return", 36, 0x0B},   {"KP_Enter", 76, 0x04}, {"Tab", 48, 0x02},       {"BackSpace", 51, 0x17},
    {"Delete", 117, 0x0A},  {"Escape", 53, 0x1B},   {"Home", 115, 0x66},     {"End", 119, 0x69},
    {"Page_Up", 116, 0x62}, {"Prior", 116, 0x62},   {"Page_Down", 121, 0x6B}, {"Next", 121, 0x6B},
    {"Left", 123, 0x64},    {"Right", 124, 0x65},   {"Up", 126, 0x68},       {"Down", 125, 0x6A},
    {"Help", 114, 0x67},    {"Insert", 114, 0x67},
    {"F1", 122, 0x6F},      {"F2", 120, 0x70},      {"F3", 99, 0x71},        {"F4", 118, 0x72},
    {"F5", 96, 0x73},       {"F6", 97, 0x74},       {"F7", 98, 0x75},        {"F8", 100, 0x76},
    {"F9", 101, 0x77},      {"F10", 109, 0x78},     {"F11", 103, 0x79},      {"F12", 111, 0x7A},
    {"F13", 105, 0x87},     {"F14", 107, 0x88},     {"F15", 113, 0x89},
};

// Printable keysym names GTK writes for punctuation.
const std::pair<const char*, const char*> PUNCTUATION[] = {
    {"space", " "},      {"comma", ","},       {"period", "."},        {"slash", "/"},    {"minus", "-"},
    {"plus", "+"},       {"equal", "="},       {"semicolon", ";"},     {"colon", ":"},    {"apostrophe", "'"},
    {"quotedbl", "\""},  {"grave", "`"},       {"asciitilde", "~"},    {"bracketleft", "["},
    {"bracketright", "]"}, {"braceleft", "{"}, {"braceright", "}"},    {"backslash", "\\"}, {"bar", "|"},
    {"question", "?"},   {"exclam", "!"},      {"at", "@"},            {"numbersign", "#"}, {"dollar", "$"},
    {"percent", "%"},    {"asciicircum", "^"}, {"ampersand", "&"},     {"asterisk", "*"}, {"parenleft", "("},
    {"parenright", ")"}, {"underscore", "_"},  {"less", "<"},          {"greater", ">"},
};

}  // namespace

// Parses the accelerator in three steps: cut it out of the binding, strip the leading <...>
// modifiers, then resolve the one key that remains. For "n;<Alt>fn;<Primary>n" the accelerator is
// "<Primary>n", which sets the Control and no-Command bits and cmdChar "N". The result is empty
// when there is no accelerator or when some part of it cannot be expressed.
std::optional<MenuShortcut> menuShortcut(std::string_view binding) {
    // The accelerator is the last ';'-separated field.
    size_t semi = binding.rfind(';');
    // With no separator the whole string is the accelerator; with a trailing one the field is
    // empty and there is no shortcut. Since ';' always separates, a semicolon key has to arrive by
    // its name.
    std::string_view accel = semi == std::string_view::npos ? binding : binding.substr(semi + 1);
    if (accel.empty()) return std::nullopt;
    MenuShortcut s;
    bool command = false;
    // Each pass removes one bracketed modifier, so the loop ends at the key or at the end of the
    // string. An opening '<' with no '>' rejects the binding.
    while (!accel.empty() && accel.front() == '<') {
        size_t close = accel.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        // For "<Shift>" close is 6, so five characters from index 1 give "Shift", and seven are
        // then removed. The name is lowercased because modifiers match in any case.
        std::string mod(accel.substr(1, close - 1));
        for (char& ch : mod) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        accel.remove_prefix(close + 1);
        // The Linux keys keep their names: Control is Control (Command is the Super key, as the
        // keyboard operations press it), so a Control shortcut reads as Control without Command.
        if (mod == "primary" || mod == "control" || mod == "ctrl" || mod == "ctl") {
            s.modifiers |= MOD_CONTROL;
        } else if (mod == "shift" || mod == "shft") {
            s.modifiers |= MOD_SHIFT;
        } else if (mod == "alt" || mod == "mod1" || mod == "meta") {
            s.modifiers |= MOD_OPTION;
        } else if (mod == "super" || mod == "mod4" || mod == "hyper") {
            // Kept in a flag because macOS records the absence of Command, which is known only
            // after all modifiers are read.
            command = true;
        } else {
            // An unknown modifier rejects the whole shortcut; skipping it would report a different
            // key combination.
            return std::nullopt;
        }
    }
    // Modifiers with no key after them are not a shortcut.
    if (accel.empty()) return std::nullopt;
    if (!command) s.modifiers |= MOD_NO_COMMAND;
    std::string key(accel);
    // A single printable character is stored in upper case, so "n" and "N" give the same cmdChar.
    // Shift comes only from an explicit modifier and is never inferred from the letter's case.
    if (key.size() == 1 && std::isprint(static_cast<unsigned char>(key[0]))) {
        s.cmdChar = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
        return s;
    }
    // Multi-character names are matched exactly, so "space" gives " " but "Space" does not match.
    for (const auto& [name, text] : PUNCTUATION) {
        if (key == name) {
            s.cmdChar = text;
            return s;
        }
    }
    // These keys have no character, so virtualKey and glyph are filled instead of cmdChar.
    // "<Alt>F4" gives the Option and no-Command bits, virtual key 118 and glyph 0x72.
    for (const NamedKey& k : NAMED_KEYS) {
        if (key == k.keysym) {
            s.virtualKey = k.vk;
            s.glyph = k.glyph;
            return s;
        }
    }
    // Any other named key (a dead key, a multimedia key) has no macOS counterpart.
    return std::nullopt;
}

}  // namespace plat::atspimap
