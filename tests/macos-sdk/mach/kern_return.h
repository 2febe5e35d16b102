// Our own declaration of the mach result code type, written from Apple's published reference, for
// scripts/check-macos.sh only.
#pragma once

typedef int kern_return_t;
