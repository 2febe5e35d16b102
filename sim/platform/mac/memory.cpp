// Freed heap memory back to the system. macOS malloc already returns large blocks as they are
// freed; the small and tiny regions are asked to give back their free pages after a large line.
#include <malloc/malloc.h>

#include "../sim_platform.h"

namespace simp {

void returnLargeBlocksWhenFreed() {}

void releaseFreeMemory() { malloc_zone_pressure_relief(nullptr, 0); }

}  // namespace simp
