// The operation table, in dispatch order: each name and the function that runs it.
#pragma once

#include <array>

#include "access/access.h"
#include "apps/apps.h"
#include "events/events.h"
#include "frontend/frontend.h"
#include "ocr/ocr.h"

// The run functions must end the process: the dispatch loop does not break after a match, so one
// that returned would fall through to the "unknown op" error.
struct OpEntry {
    const char* name;
    void (*run)();
};

// Keep the size equal to the rows: a larger one leaves null names that the string comparison
// cannot take.
inline constexpr std::array<OpEntry, 27> OPERATIONS{{
    {"version", opVersion},
    {"--version", opVersion},
    {"echo", opEcho},
    {"status", opStatus},
    {"selfcheck", opSelfcheck},
    {"keycode", opKeycode},
    {"cursor", opCursor},
    {"move", opMove},
    {"click", opClick},
    {"down", opDownUp},
    {"up", opDownUp},
    {"drag", opDrag},
    {"scroll", opScroll},
    {"type", opType},
    {"key", opKey},
    {"hold", opHold},
    {"front", opFront},
    {"apps", opApps},
    {"activate", opActivate},
    {"windows", opWindows},
    {"axfocus", opAxfocus},
    {"axtree", opAxtree},
    {"drag_path", opDragPath},
    {"axrest", opAxrest},
    {"axmenus", opAxmenus},
    {"axpress", opAxpress},
    {"ocr", opOcr},
}};
