// How AT-SPI roles, states and GTK key bindings appear under the macOS accessibility names the
// operations compare and report. Pure functions, shared by the backend and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::atspimap {

// What the backend knows about an accessible when it names its role.
struct RoleContext {
    int role = 0;             // AtspiRole
    int parentRole = -1;      // AtspiRole of the parent, -1 when unknown
    bool singleLine = false;  // ATSPI_STATE_SINGLE_LINE
    bool editable = false;    // ATSPI_STATE_EDITABLE
    bool hasTextChild = false;  // a combo box with an entry of its own
};

struct AxRoleName {
    const char* role;
    const char* subrole;  // "" when none
};

// "AXRole" and "AXSubrole" of an accessible.
AxRoleName roleFor(const RoleContext& c);
// True for a GTK "menu" that stands for a menu bar item or menu item opening a submenu: the
// backend shows it as that item with one "AXMenu" child holding its items.
bool isSubmenuItem(const RoleContext& c);
// Roles whose "AXValue" is the checked state (0, 1, or 2 for mixed).
bool isCheckable(int role);
// Presented roles whose "AXValue" is their text.
bool hasTextValue(std::string_view axRole);

// A menu shortcut in the terms of "AXMenuItemCmdChar", "...CmdVirtualKey", "...CmdGlyph" and
// "...CmdModifiers".
struct MenuShortcut {
    std::optional<std::string> cmdChar;  // printable keys: the character, letters upper-cased
    std::optional<int64_t> virtualKey;   // other keys: the macOS virtual key code
    std::optional<int64_t> glyph;        // other keys: the macOS menu glyph number
    int64_t modifiers = 0;               // kAXMenuItemModifier* bits
};
// Parses the accelerator of a GTK key binding ("mnemonic;path;accelerator", e.g.
// "n;<Alt>f:n;<Primary>n", or a bare accelerator). Absent when there is no accelerator.
std::optional<MenuShortcut> menuShortcut(std::string_view keyBinding);

}  // namespace plat::atspimap
