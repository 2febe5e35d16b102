// Our own declarations of the processor's natural integer types as mach names them, written from
// Apple's published reference, for scripts/check-macos.sh only.
#pragma once

typedef unsigned int natural_t;
typedef int integer_t;
