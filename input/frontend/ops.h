// The operation table, in dispatch order. Operations not available in this build have no handler
// and answer like an unknown name.
#pragma once

#include <array>

#include "events/events.h"
#include "frontend/frontend.h"

struct OpEntry {
    const char* name;
    void (*run)();
};

inline constexpr std::array<OpEntry, 27> OPERATIONS{{
    {"version", opVersion},
    {"--version", opVersion},
    {"echo", opEcho},
    {"status", opStatus},
    {"selfcheck", opSelfcheck},
    {"keycode", opKeycode},
    {"cursor", nullptr},
    {"move", nullptr},
    {"click", nullptr},
    {"down", nullptr},
    {"up", nullptr},
    {"drag", nullptr},
    {"scroll", nullptr},
    {"type", nullptr},
    {"key", nullptr},
    {"hold", nullptr},
    {"front", nullptr},
    {"apps", nullptr},
    {"activate", nullptr},
    {"windows", nullptr},
    {"axfocus", nullptr},
    {"axtree", nullptr},
    {"drag_path", nullptr},
    {"axrest", nullptr},
    {"axmenus", nullptr},
    {"axpress", nullptr},
    {"ocr", nullptr},
}};
