/*
 * Finds which installed application a process belongs to by trying evidence in order: the
 * launcher's environment variables, then the window class, then the executable path. The
 * candidates are parsed once from the XDG applications folders into one static list, whose order
 * is the precedence, so within each matching pass the first hit wins. Callers get a copy of the id
 * and name, while the other parsed fields serve only the matching. Exec programs are resolved
 * during the last pass and remembered in the shared list.
 */
#include "desktopentry.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

struct Entry {
    DesktopEntry e;
    std::string wmClass;  // StartupWMClass
    std::string exec;     // the Exec line
    bool terminal = false;
    // The program Exec runs as a real path ("" where not found), resolved on first need: finding it
    // costs a few system calls per folder on PATH, and most look-ups end at the window class.
    mutable std::optional<std::string> program;
};

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for a negative char, which a UTF-8 byte can be.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Follows symbolic links, so that a program found on PATH can equal the already resolved path read
// from /proc/<pid>/exe. Returns "" when the path does not resolve.
std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) return "";
    return buf;
}

// The program of an Exec line: its first word that is not "env" or a VAR=value, found on PATH.
std::string execProgram(const std::string& exec) {
    std::istringstream in(exec);
    std::string word;
    // For example, env LANG=C "/opt/a/b" %U skips the first two words, strips the quotes from the
    // third and stops at /opt/a/b.
    while (in >> word) {
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
        if (word == "env" || word.find('=') != std::string::npos) continue;
        break;
    }
    if (word.empty()) return "";
    if (word.find('/') != std::string::npos) return realPath(word);
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + word;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0) return realPath(candidate);
    }
    return "";
}

// A failed search is cached too, as an engaged "", so a program that is not installed is looked
// for only once.
const std::string& programOf(const Entry& e) {
    if (!e.program) e.program = execProgram(e.exec);
    return *e.program;
}

std::optional<Entry> parseEntry(const std::string& file, const std::string& id) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Entry entry;
    entry.e.id = id;
    bool inMain = false;
    bool hidden = false;
    std::string type;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Other groups, such as desktop actions, carry their own Name and Exec, which would
            // overwrite the application's if they were read.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Spaces around '=' are dropped, so "Name = Foo" reads as "Name=Foo". A localized key such
        // as Name[de] equals none of the names below and is ignored.
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (key == "Name") entry.e.name = value;
        else if (key == "StartupWMClass") entry.wmClass = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "Terminal") entry.terminal = value == "true";
        else if (key == "Hidden") hidden = value == "true";
        else if (key == "Type") type = value;
    }
    if (hidden || type != "Application" || entry.e.name.empty()) return std::nullopt;
    return entry;
}

// Adds the entries below dir to out. Subfolder names become part of the id: kde/foo.desktop gives
// "kde-foo". The depth limit allows three levels of subfolders and also ends a loop of symbolic
// links, which stat follows.
void scan(const std::string& dir, const std::string& prefix, std::set<std::string>& seen, std::vector<Entry>& out,
          int depth) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent* ent = readdir(d)) names.emplace_back(ent->d_name);
    closedir(d);
    // readdir promises no order; sorting keeps the first match the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < 3) scan(path, prefix + name + "-", seen, out, depth + 1);
            continue;
        }
        const std::string ext = ".desktop";
        if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
        std::string id = prefix + name.substr(0, name.size() - ext.size());
        // An id found earlier in XDG order hides the later ones, hidden or not.
        if (!seen.insert(id).second) continue;
        if (std::optional<Entry> e = parseEntry(path, id)) out.push_back(std::move(*e));
    }
}

// Loaded on first use and unchanged afterwards apart from the cached programs, so references into
// it stay valid, and entries installed later are not seen by this process.
const std::vector<Entry>& allEntries() {
    static std::vector<Entry> entries;
    static bool loaded = false;
    if (loaded) return entries;
    loaded = true;
    std::vector<std::string> dirs;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] != '\0') dirs.emplace_back(dataHome);
    else if (home != nullptr && home[0] != '\0') dirs.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(list, dir, ':'))
        if (!dir.empty()) dirs.push_back(dir);
    // Shared by all the folders, so an id in the user's data folder, scanned first, masks the same
    // id in the system ones.
    std::set<std::string> seen;
    for (const std::string& d : dirs) scan(d + "/applications", "", seen, entries, 0);
    return entries;
}

// Children inherit the launcher's variables, so the file counts only when the launcher also
// recorded this very process as the one it started.
std::optional<std::string> launchedDesktopFile(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string var;
    // The trailing '=' keeps this key from matching the _PID variable, which starts with the same
    // letters.
    const std::string fileKey = "GIO_LAUNCHED_DESKTOP_FILE=";
    const std::string pidKey = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
    std::optional<std::string> file;
    bool samePid = false;
    // Variables are separated by NUL bytes and the two may come in either order, so the decision
    // waits until the end. An unreadable environ leaves samePid false.
    while (std::getline(in, var, '\0')) {
        if (var.rfind(fileKey, 0) == 0) file = var.substr(fileKey.size());
        if (var.rfind(pidKey, 0) == 0) samePid = var.substr(pidKey.size()) == std::to_string(pid);
    }
    if (!samePid) return std::nullopt;
    return file;
}

}  // namespace

std::optional<DesktopEntry> desktopEntryFor(int pid, const std::optional<std::string>& wmClass,
                                            const std::optional<std::string>& exePath) {
    if (std::optional<std::string> file = launchedDesktopFile(pid)) {
        size_t slash = file->rfind('/');
        std::string name = slash == std::string::npos ? *file : file->substr(slash + 1);
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            std::string id = name.substr(0, name.size() - 8);
            for (const Entry& e : allEntries())
                if (e.e.id == id) return e.e;
            // A file outside the scanned folders is not in the list and is read directly. If that
            // yields nothing, the search goes on with the window class.
            if (std::optional<Entry> e = parseEntry(*file, id)) return e->e;
        }
    }
    const std::vector<Entry>& entries = allEntries();
    if (wmClass) {
        // A separate pass over the whole list, so a declared StartupWMClass beats an id match on
        // an earlier entry.
        for (const Entry& e : entries)
            if (!e.wmClass.empty() && e.wmClass == *wmClass) return e.e;
        std::string cls = lower(*wmClass);
        for (const Entry& e : entries) {
            std::string id = lower(e.e.id);
            // Class "Nautilus" matches id "org.gnome.Nautilus": both are lowered, and the part
            // after the last dot is compared.
            size_t dot = id.rfind('.');
            if (id == cls || (dot != std::string::npos && id.substr(dot + 1) == cls)) return e.e;
        }
    }
    // An empty path must not get in here, because programOf gives "" for programs it cannot find
    // and the two would compare equal.
    if (exePath && !exePath->empty()) {
        for (const Entry& e : entries)
            if (!e.terminal && programOf(e) == *exePath) return e.e;
    }
    return std::nullopt;
}
