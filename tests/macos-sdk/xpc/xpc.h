// Our own declarations of the libxpc interfaces the macOS backends call, written from Apple's
// published reference, for scripts/check-macos.sh only. As the macOS SDK has them: in
// Objective-C(++) XPC objects are Objective-C objects (OS_OBJECT_USE_OBJC), in plain C++ untyped
// pointers; without ARC, xpc_release stays a function.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <dispatch/dispatch.h>

#if defined(__OBJC__)
@protocol OS_xpc_object <NSObject>
@end
@protocol OS_xpc_connection <OS_xpc_object>
@end
typedef NSObject<OS_xpc_object>* xpc_object_t;
typedef NSObject<OS_xpc_connection>* xpc_connection_t;
#define XPC_GLOBAL_OBJECT(object) ((xpc_object_t)&(object))
#else
typedef void* xpc_object_t;
typedef struct _xpc_connection_s* xpc_connection_t;
#define XPC_GLOBAL_OBJECT(object) (&(object))
#endif

extern "C" {

// Types are compared by address: xpc_get_type(o) == XPC_TYPE_DICTIONARY.
typedef const struct _xpc_type_s* xpc_type_t;
extern const struct _xpc_type_s _xpc_type_dictionary;
extern const struct _xpc_type_s _xpc_type_error;
#define XPC_TYPE_DICTIONARY (&_xpc_type_dictionary)
#define XPC_TYPE_ERROR (&_xpc_type_error)

// Errors handed to event and reply handlers are constant objects, compared by address.
extern const struct _xpc_dictionary_s _xpc_error_connection_invalid;
#define XPC_ERROR_CONNECTION_INVALID XPC_GLOBAL_OBJECT(_xpc_error_connection_invalid)

// The handler is given an object it does not own.
typedef void (^xpc_handler_t)(xpc_object_t object);

xpc_type_t xpc_get_type(xpc_object_t object);
void xpc_release(xpc_object_t object);

// A new dictionary (the caller's reference) holding count keys and values; NULL, NULL, 0: empty.
xpc_object_t xpc_dictionary_create(const char* const* keys, const xpc_object_t* values, size_t count);
void xpc_dictionary_set_string(xpc_object_t xdict, const char* key, const char* string);
void xpc_dictionary_set_bool(xpc_object_t xdict, const char* key, bool value);
void xpc_dictionary_set_uint64(xpc_object_t xdict, const char* key, uint64_t value);
void xpc_dictionary_set_double(xpc_object_t xdict, const char* key, double value);
// The dictionary retains the value.
void xpc_dictionary_set_value(xpc_object_t xdict, const char* key, xpc_object_t value);

void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t handler);
void xpc_connection_resume(xpc_connection_t connection);
void xpc_connection_cancel(xpc_connection_t connection);
void xpc_connection_send_message(xpc_connection_t connection, xpc_object_t message);
// The handler runs once on replyq, with the reply or an error.
void xpc_connection_send_message_with_reply(xpc_connection_t connection, xpc_object_t message,
                                            dispatch_queue_t replyq, xpc_handler_t handler);

}  // extern "C"
