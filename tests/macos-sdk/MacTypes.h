// Our own declarations of the basic Mac types the macOS backends meet (fixed-size integers, UTF-16
// units, status codes) and of the two QuickDraw-era geometry structs MacTypes puts in the global
// namespace, written from Apple's published reference, for scripts/check-macos.sh only. The global
// Point and Rect are here so that a backend name clashing with them fails the check as it would
// fail the real build.
#pragma once

typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef unsigned int UInt32;
typedef signed int SInt32;
typedef UInt16 UniChar;
typedef unsigned long UniCharCount;
typedef UInt32 OptionBits;
typedef SInt32 OSStatus;

// A point and a rectangle of 16-bit integer coordinates, vertical before horizontal.
struct Point {
    short v;
    short h;
};
typedef struct Point Point;

struct Rect {
    short top;
    short left;
    short bottom;
    short right;
};
typedef struct Rect Rect;
