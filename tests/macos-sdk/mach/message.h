// Our own declarations of the mach message interfaces the macOS backends call, written from Apple's
// published reference, for scripts/check-macos.sh only.
#pragma once

#include <mach/kern_return.h>
#include <mach/machine/vm_types.h>
#include <mach/port.h>

extern "C" {

typedef unsigned int mach_msg_bits_t;
typedef natural_t mach_msg_size_t;
typedef integer_t mach_msg_id_t;
typedef natural_t mach_msg_timeout_t;
typedef integer_t mach_msg_option_t;
typedef kern_return_t mach_msg_return_t;

// The header every mach message starts with (24 bytes).
typedef struct {
    mach_msg_bits_t msgh_bits;
    mach_msg_size_t msgh_size;
    mach_port_t msgh_remote_port;
    mach_port_t msgh_local_port;
    mach_port_name_t msgh_voucher_port;
    mach_msg_id_t msgh_id;
} mach_msg_header_t;

// Sends and/or receives one message, as the option bits ask; the time-out is in milliseconds.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t notify);

}  // extern "C"
