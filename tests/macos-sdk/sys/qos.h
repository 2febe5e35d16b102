// Our own declaration of the quality-of-service classes the macOS backends name, written from
// Apple's published reference, for scripts/check-macos.sh only.
#pragma once

typedef unsigned int qos_class_t;
enum : unsigned int {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
};
