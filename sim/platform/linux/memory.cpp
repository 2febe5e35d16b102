// Freed heap memory back to the system. glibc raises its threshold for mapping a block apart
// each time such a block is freed, so after one large line later ones come from the heaps of the
// arenas, whose tops malloc_trim does not shrink: fixed thresholds keep large blocks mapped apart.
#include <malloc.h>

#include "../sim_platform.h"

namespace simp {

void returnLargeBlocksWhenFreed() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
}

void releaseFreeMemory() { malloc_trim(0); }

}  // namespace simp
