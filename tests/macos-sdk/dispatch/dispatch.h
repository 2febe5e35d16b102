// Our own declarations of the libdispatch interfaces the macOS backends call, written from Apple's
// published reference, for scripts/check-macos.sh only. Object types take the form the macOS SDK
// gives them: in Objective-C(++) they are Objective-C objects (NSObject conforming to a protocol
// per type, OS_OBJECT_USE_OBJC), in plain C++ structs derived from dispatch_object_s. Without ARC,
// dispatch_release stays a function in both.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/qos.h>

#if defined(__OBJC__)
#import <Foundation/Foundation.h>  // NSObject, which the SDK takes from <objc/NSObject.h>

// The protocols are empty; what matters is how they refine one another. A dispatch_source_t
// converts to dispatch_object_t without a cast because its protocol refines OS_dispatch_object,
// while passing a semaphore where a queue is wanted draws a diagnostic.
@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_global <OS_dispatch_queue>
@end
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end
@protocol OS_dispatch_semaphore <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_object>* dispatch_object_t;
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
// Refines the queue protocol, so the result of dispatch_get_global_queue can go straight to
// dispatch_async_f.
typedef NSObject<OS_dispatch_queue_global>* dispatch_queue_global_t;
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t;
typedef NSObject<OS_dispatch_source>* dispatch_source_t;
typedef NSObject<OS_dispatch_semaphore>* dispatch_semaphore_t;
#endif

extern "C" {

#if !defined(__OBJC__)
typedef struct dispatch_object_s {
private:
    // Private and undefined, so C++ code cannot create, copy or destroy one of these objects by
    // value; it can only hold the pointers the library hands out.
    dispatch_object_s();
    ~dispatch_object_s();
    dispatch_object_s(const dispatch_object_s&);
    void operator=(const dispatch_object_s&);
} * dispatch_object_t;
// Public inheritance gives the implicit pointer conversion the protocols give in Objective-C: a
// queue, source or semaphore passes to dispatch_release as it is.
typedef struct dispatch_queue_s : public dispatch_object_s {} * dispatch_queue_t;
typedef struct dispatch_queue_global_s : public dispatch_queue_s {} * dispatch_queue_global_t;
typedef struct dispatch_queue_attr_s : public dispatch_object_s {} * dispatch_queue_attr_t;
typedef struct dispatch_source_s : public dispatch_object_s {} * dispatch_source_t;
typedef struct dispatch_semaphore_s : public dispatch_object_s {} * dispatch_semaphore_t;
#endif
// The struct stays incomplete, so a source type is only ever named by its address, as the two
// macros below do.
typedef const struct dispatch_source_type_s* dispatch_source_type_t;

typedef void (*dispatch_function_t)(void*);
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define DISPATCH_QUEUE_SERIAL NULL

extern const struct dispatch_source_type_s _dispatch_source_type_timer;
#define DISPATCH_SOURCE_TYPE_TIMER (&_dispatch_source_type_timer)
extern const struct dispatch_source_type_s _dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
dispatch_queue_global_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
// Returns only once work has run, so context may live on the caller's stack. Called from work
// already running on the same serial queue, it deadlocks.
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// Returns without waiting, so context must stay valid until work has run.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
[[noreturn]] void dispatch_main(void);

// delta is in nanoseconds: dispatch_time(DISPATCH_TIME_NOW, 5000000) is 5 ms from now.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// A new source is inactive: set its handler, context and timer first, then call dispatch_resume,
// or no event arrives.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         dispatch_queue_t queue);
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval, uint64_t leeway);
void dispatch_source_cancel(dispatch_source_t source);

dispatch_semaphore_t dispatch_semaphore_create(intptr_t value);
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema);
// Zero when the semaphore was obtained, non-zero when the time ran out first.
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout);

// This pointer is what a source's handler function receives as its argument.
void dispatch_set_context(dispatch_object_t object, void* context);
void dispatch_resume(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);

}  // extern "C"
