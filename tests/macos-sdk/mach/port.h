// Our own declarations of the mach port name types, written from Apple's published reference, for
// scripts/check-macos.sh only. In user space a port is its name in the task: a 32-bit integer.
#pragma once

#include <mach/machine/vm_types.h>

typedef natural_t mach_port_name_t;
typedef mach_port_name_t mach_port_t;
