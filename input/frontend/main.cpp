#include "frontend/frontend.h"

// The stop handler goes in before anything else of ours runs: a stop that early must end the run
// with its stop line, not kill it.
#if defined(__APPLE__)
// Mach-O has no pre-init array. A constructor of the program's first object runs once dyld has
// loaded the libraries and run their initialisers, before our other static constructors and main;
// a stop signal sent during that dyld window still takes its default action.
__attribute__((constructor)) static void installStopHandlerFirst() { installStopHandler(); }
#else
// ELF's pre-init array runs before the shared libraries' initialisers; only the dynamic loader
// (and, in sanitizer builds, the sanitizer's own start-up) come first.
static void installStopHandlerFirst(int, char**, char**) { installStopHandler(); }
__attribute__((section(".preinit_array"), used)) static void (*const kStopHandlerFirst)(int, char**, char**) =
    installStopHandlerFirst;
#endif

int main(int argc, char** argv) { sornelInputMain(argc, argv); }
