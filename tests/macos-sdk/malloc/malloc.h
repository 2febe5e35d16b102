// Our own declarations of the malloc zone interfaces the macOS backends call, written from Apple's
// published reference, for scripts/check-macos.sh only.
#pragma once

#include <stddef.h>

extern "C" {

typedef struct _malloc_zone_t malloc_zone_t;

// Frees what it can of the zone's unused memory (all zones when zone is NULL), up to goal bytes
// (0: as much as possible); returns the number of bytes freed.
size_t malloc_zone_pressure_relief(malloc_zone_t* zone, size_t goal);

}  // extern "C"
