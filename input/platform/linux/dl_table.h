// Tables of functions from a library opened with dlopen rather than linked. One X-macro list of the
// functions' own names gives both the table's members, typed from the library's declarations, and
// their binding by name:
//   #define LIB_FUNCTIONS(X) X(libOpen) X(libClose)
//   struct Lib { SORNEL_DL_MEMBERS(LIB_FUNCTIONS) bool ok = false; };
//   lib.ok = SORNEL_DL_BIND(LIB_FUNCTIONS, handle, lib);
#pragma once

#include <dlfcn.h>

#define SORNEL_DL_MEMBER_(f) decltype(&::f) f = nullptr;
#define SORNEL_DL_MEMBERS(LIST) LIST(SORNEL_DL_MEMBER_)

#define SORNEL_DL_BIND_ONE_(f)                                                  \
    table_.f = reinterpret_cast<decltype(&::f)>(dlsym(handle_, #f));            \
    all_ = all_ && table_.f != nullptr;
// True when every function of LIST was found in the library handle.
#define SORNEL_DL_BIND(LIST, handle, table)                     \
    [handle_ = (handle), &table_ = (table)]() {                 \
        bool all_ = true;                                       \
        LIST(SORNEL_DL_BIND_ONE_)                               \
        return all_;                                            \
    }()
