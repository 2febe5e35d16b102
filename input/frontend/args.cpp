#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/frontend.h"

namespace {

// Builds the argument object without recursion and in time linear in the text. The library's own
// builder copies every earlier member of an ordered object each time the object grows (its key is
// const, so moving is not allowed to throw), one stack frame per nesting level of each copied
// value: deep nesting followed by one more member overflowed the stack. Here members are kept in a
// plain vector until their object closes and then moved into storage reserved at its final size;
// duplicate keys are found through a hash index instead of the ordered map's linear search.
class ArgsBuilder {
public:
    // Deeper nesting makes the whole text malformed: no operation reads anything that deep, and a
    // value that deep would make any later copy of it recurse as deep.
    static constexpr size_t kMaxDepth = 512;

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return add(Json(v)); }
    bool string(Json::string_t& v) { return add(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(Json::string_t& k) {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        Json obj = Json::object();
        auto& members = obj.get_ref<Json::object_t&>();
        members.reserve(f.members.size());
        for (auto& [k, v] : f.members) members.emplace_back(std::move(k), std::move(v));
        return add(std::move(obj));
    }
    bool end_array() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        Json arr = Json::array();
        arr.get_ref<Json::array_t&>() = std::move(f.elements);
        return add(std::move(arr));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    Json take() { return std::move(root_); }

private:
    struct Frame {
        bool object = false;
        std::string key;
        std::vector<std::pair<std::string, Json>> members;
        std::unordered_map<std::string, size_t> index;
        std::vector<Json> elements;
    };

    bool open(bool object) {
        if (frames_.size() >= kMaxDepth) return false;
        frames_.push_back(Frame{});
        frames_.back().object = object;
        return true;
    }

    bool add(Json v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = frames_.back();
        if (!f.object) {
            f.elements.push_back(std::move(v));
            return true;
        }
        // A repeated key keeps its first place and takes the last value.
        auto [it, fresh] = f.index.try_emplace(f.key, f.members.size());
        if (fresh) {
            f.members.emplace_back(std::move(f.key), std::move(v));
        } else {
            f.members[it->second].second = std::move(v);
        }
        return true;
    }

    std::vector<Frame> frames_;
    Json root_;
};

}  // namespace

Json readArgs(std::string_view text) {
    // Malformed text, invalid UTF-8, numbers beyond double range, bare scalars and nesting deeper
    // than the builder takes all end in an empty argument object.
    ArgsBuilder builder;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return Json::object();
    Json parsed = builder.take();
    if (!parsed.is_object()) return Json::object();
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
