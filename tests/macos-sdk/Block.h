// Our own declarations of the block runtime's copy and release, written from Apple's published
// reference, for scripts/check-macos.sh only.
#pragma once

extern "C" {

void* _Block_copy(const void* aBlock);
void _Block_release(const void* aBlock);

}  // extern "C"

// Variadic, so that a block literal holding commas can be passed straight.
#define Block_copy(...) ((__typeof(__VA_ARGS__))_Block_copy((const void*)(__VA_ARGS__)))
#define Block_release(...) _Block_release((const void*)(__VA_ARGS__))
