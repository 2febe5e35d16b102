// Our own declarations of the mach time interfaces the macOS backends call, written from Apple's
// published reference, for scripts/check-macos.sh only.
#pragma once

#include <stdint.h>

extern "C" {

typedef int kern_return_t;
struct mach_timebase_info {
    uint32_t numer;
    uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;

kern_return_t mach_timebase_info(mach_timebase_info_t info);
uint64_t mach_absolute_time(void);

}  // extern "C"
