#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"

Json readArgs(std::string_view text) {
    // The non-throwing parse: malformed text, invalid UTF-8, numbers beyond double range and bare
    // scalars all end in an empty argument object. The parser and the value's destructor are
    // iterative, so deep nesting costs memory, not stack.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
    return parsed;
}

static const Json* argValue(const std::string& key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::optional<double> jsonNumber(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

std::optional<double> num(const std::string& key) {
    const Json* v = argValue(key);
    if (v == nullptr) return std::nullopt;
    if (std::optional<double> n = jsonNumber(*v)) return n;
    if (!v->is_string()) return std::nullopt;
    const std::string& s = v->get_ref<const std::string&>();
    if (s.empty() || std::strchr(" \t\n\v\f\r", s[0]) != nullptr) return std::nullopt;
    // strtod stops at an embedded NUL, so a string with one is not consumed completely.
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return d;
}

int64_t intArg(const std::string& key, int64_t def) {
    std::optional<double> v = num(key);
    if (!v || !std::isfinite(*v)) return def;
    double c = std::fmin(std::fmax(*v, -1e15), 1e15);
    return static_cast<int64_t>(std::trunc(c));
}

std::string str(const std::string& key) {
    const Json* v = argValue(key);
    if (v == nullptr || !v->is_string()) return "";
    return v->get<std::string>();
}

// JSON true, and the number 1, read as true (the number-to-boolean bridging of the macOS build).
bool boolArg(const std::string& key) {
    const Json* v = argValue(key);
    if (v == nullptr) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() == 1.0;
    return false;
}

Point needPoint(const std::string& xKey, const std::string& yKey) {
    std::optional<double> x = num(xKey);
    std::optional<double> y = num(yKey);
    if (!x || !std::isfinite(*x) || !y || !std::isfinite(*y)) {
        fail("bad-args", op + " needs numeric " + xKey + " and " + yKey);
    }
    return Point{*x, *y};
}
