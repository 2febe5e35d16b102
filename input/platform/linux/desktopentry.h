// Desktop entries (the freedesktop .desktop files): what names an application and gives it an
// identifier on Linux, as a bundle does on macOS.
#pragma once

#include <optional>
#include <string>

struct DesktopEntry {
    std::string id;    // file name relative to its applications folder, '/' as '-', no ".desktop"
    std::string name;  // Name
};

// The entry of a process: the one its launcher named (GIO_LAUNCHED_DESKTOP_FILE in its
// environment), else the first in XDG order whose StartupWMClass is the window class, whose id
// (or its last dotted part) is the class in any case, or, for graphical entries, whose Exec
// program is the same executable.
std::optional<DesktopEntry> desktopEntryFor(int pid, const std::optional<std::string>& wmClass,
                                            const std::optional<std::string>& exePath);
