// Reading command lines: one bounded line at a time, checked in one pass of the JSON reader and
// taken apart in one more, so time and memory grow with the line and no more.
#include <poll.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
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
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // 406: a number beyond the range of a double, which the reader refuses.
        overflow = e.id == 406;
        return false;
    }
    bool overflow = false;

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

// A copy of the line in which every number beyond the range of a double is written as one of the
// same sign that is not (1e308), padded with spaces to the same length: what a command reads of
// such a number is its sign and that it is huge, and every member stays where it was in the line.
std::string tameHugeNumbers(std::string_view line) {
    std::string out(line);
    bool inString = false;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) continue;
        size_t end = i;
        while (end < out.size() && (std::strchr("0123456789+-.eE", out[end]) != nullptr) && out[end] != '\0') ++end;
        std::string token = out.substr(i, end - i);
        if (std::isinf(std::strtod(token.c_str(), nullptr))) {
            const char* tame = c == '-' ? "-1e308" : "1e308";
            size_t len = std::strlen(tame);
            // The shortest numbers that overflow ("1e309", "-1e309") are as long as these.
            if (token.size() >= len) out.replace(i, token.size(), std::string(tame) + std::string(token.size() - len, ' '));
        }
        i = end - 1;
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
    const std::string_view original = line;
    std::string tamed;
    DepthCheck check;
    bool valid = false;
    try {
        valid = json::sax_parse(line.begin(), line.end(), &check);
        if (!valid && check.overflow) {
            // Read again with such numbers tamed; the id is still echoed from the original text.
            tamed = tameHugeNumbers(line);
            line = tamed;
            check = DepthCheck();
            valid = json::sax_parse(line.begin(), line.end(), &check);
        }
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
                texts->id = compact(original.substr(valueAt, skipValue(original, valueAt) - valueAt));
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
    if (gStopping) return;  // queued commands are dropped, not run
    json cmd;
    CommandTexts texts;
    if (!parseCommand(line, &cmd, &texts)) {
        fail("not a JSON object");
        return;
    }
    auto op = cmd.find("op");
    if (op != cmd.end() && op->is_string() && (!gHid || gDtuGone)) {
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
    for (;;) {
        int c = getc_unlocked(in);
        if (c == EOF) {
            // A non-blocking input with nothing in it yet is waited on, not taken for its end.
            if (std::ferror(in) && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
                waitForFd(fileno(in), POLLIN)) {
                std::clearerr(in);
                continue;
            }
            break;
        }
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
    endAtEndOfInput();
}
