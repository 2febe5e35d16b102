#include "frontend/frontend.h"

// The stop handler goes in before anything else of the process runs (static constructors, shared
// libraries' initialisers, main): a stop that early must end the run with its stop line, not kill
// it. Only the dynamic loader (and, in sanitizer builds, the sanitizer's own start-up) come first.
static void installStopHandlerFirst(int, char**, char**) { installStopHandler(); }
__attribute__((section(".preinit_array"), used)) static void (*const kStopHandlerFirst)(int, char**, char**) =
    installStopHandlerFirst;

int main(int argc, char** argv) { sornelInputMain(argc, argv); }
