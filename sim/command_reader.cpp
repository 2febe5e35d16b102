// Reading command lines: one bounded line at a time, checked in one pass of the JSON reader and
// taken apart in one more, so time and memory grow with the line and no more.
#include <cstring>

#include "bridge.h"

namespace {

// Counts nesting and keeps nothing; stops the reader at the first level too deep.
class DepthCheck : public nlohmann::json_sax<json> {
public:
    bool tooDeep = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    int depth_ = 0;
    bool enter() {
        if (++depth_ <= MAX_COMMAND_DEPTH) return true;
        tooDeep = true;
        return false;
    }
    bool leave() {
        --depth_;
        return true;
    }
};

// The scanners below walk text the JSON reader has already accepted, so they need not check it.

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && space(s[i])) ++i;
    return i;
}

// From an opening quote to just past its closing quote.
size_t skipString(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i + 1;
    }
    return s.size();
}

size_t skipValue(std::string_view s, size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return skipString(s, i);
    if (s[i] == '[' || s[i] == '{') {
        size_t depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = skipString(s, i);
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            else if ((c == ']' || c == '}') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !space(s[i])) ++i;
    return i;
}

// The value's text without the white space between its tokens.
std::string compact(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size();) {
        if (v[i] == '"') {
            size_t end = skipString(v, i);
            out.append(v.substr(i, end - i));
            i = end;
        } else {
            if (!space(v[i])) out.push_back(v[i]);
            ++i;
        }
    }
    return out;
}

bool keptField(std::string_view key) {
    for (size_t i = 0; i < COMMAND_FIELD_COUNT; ++i)
        if (key == COMMAND_FIELDS[i]) return true;
    return false;
}

// A member name, escapes resolved.
std::string memberName(std::string_view quoted) {
    if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
    json name = json::parse(quoted, nullptr, false);
    return name.is_string() ? name.get<std::string>() : std::string();
}

}  // namespace

bool parseCommand(std::string_view line, json* cmd, CommandTexts* texts) {
    *cmd = json::object();
    *texts = CommandTexts{};
    // Iterator input would read a NUL byte as text; a line holding one is not JSON either way.
    if (std::memchr(line.data(), 0, line.size())) return false;
    DepthCheck check;
    bool valid = false;
    try {
        valid = json::sax_parse(line.begin(), line.end(), &check);
    } catch (const json::exception&) {
        valid = false;
    }
    size_t i = skipSpace(line, 0);
    if (!valid || i >= line.size() || line[i] != '{') return false;
    // The members of the command object, in order; a later one of the same name wins, as in
    // the JSON reader's own objects. Values of fields that are arrays or objects are kept as
    // empty ones of their kind: no command reads inside them, and their size is the sender's.
    i = skipSpace(line, i + 1);
    while (i < line.size() && line[i] == '"') {
        size_t keyEnd = skipString(line, i);
        std::string name = memberName(line.substr(i, keyEnd - i));
        size_t valueAt = skipSpace(line, skipSpace(line, keyEnd) + 1);
        size_t valueEnd = skipValue(line, valueAt);
        std::string_view value = line.substr(valueAt, valueEnd - valueAt);
        if (keptField(name)) {
            if (value[0] == '[') (*cmd)[name] = json::array();
            else if (value[0] == '{') (*cmd)[name] = json::object();
            else (*cmd)[name] = json::parse(value, nullptr, false);
            if (name == "id") {
                texts->id = compact(value);
                texts->hasId = true;
            } else if (name == "op") {
                texts->op = value[0] == '"' ? std::string() : compact(value);
            }
        }
        i = skipSpace(line, valueEnd);
        if (i < line.size() && line[i] == ',') i = skipSpace(line, i + 1);
    }
    return true;
}

void commandLine(std::string_view line) {
    json cmd;
    CommandTexts texts;
    if (!parseCommand(line, &cmd, &texts)) {
        fail("not a JSON object");
        return;
    }
    auto op = cmd.find("op");
    if (op != cmd.end() && op->is_string() && !gHid) {
        const std::string& o = op->get_ref<const std::string&>();
        if (o == "touch" || o == "button" || o == "key" || o == "text") {
            fail("input is not available for this simulator");
            return;
        }
    }
    simp::queueSyncDo(gHidQ, [&cmd, &texts] { handleCommand(cmd, &texts); });
}

bool readLine(FILE* in, std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    bool any = false;
    int c;
    while ((c = getc_unlocked(in)) != EOF) {
        any = true;
        if (c == '\n') {
            if (!*tooLong) line->push_back('\n');
            return true;
        }
        if (*tooLong) continue;
        if (line->size() >= MAX_COMMAND_LINE) {
            *tooLong = true;
            std::string().swap(*line);
        } else {
            line->push_back(static_cast<char>(c));
        }
    }
    return any;
}

void readCommands() {
    std::string line;
    bool tooLong = false;
    while (readLine(stdin, &line, &tooLong)) {
        if (tooLong) fail("not a JSON object");
        else commandLine(line);
        // Give back what a large line took, so one long command does not keep its memory for
        // the rest of the run.
        if (tooLong || line.capacity() > (64u << 10)) {
            std::string().swap(line);
            simp::releaseFreeMemory();
        }
    }
    // End the run between records, never inside one.
    simp::queueSyncDo(gOut, [] { std::exit(0); });
    std::exit(0);
}
