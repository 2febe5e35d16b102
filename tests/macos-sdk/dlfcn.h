// Our own declarations of the dynamic loader interfaces the macOS backends call, written from
// Apple's published reference, for scripts/check-macos.sh only. Darwin's values, which differ from
// other systems': RTLD_DEFAULT in particular is the special handle -2, not null.
#pragma once

extern "C" {

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x4
#define RTLD_GLOBAL 0x8
#define RTLD_DEFAULT ((void*)-2)

void* dlopen(const char* path, int mode);
void* dlsym(void* handle, const char* symbol);

}  // extern "C"
