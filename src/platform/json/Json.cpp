#include "platform/json/Json.h"

#include "platform/text/Characters.h"

#include <set>

namespace velnote::platform {

namespace {

std::string withPath(const std::string& path, const std::string& problem) {
    return path.empty() ? problem : path + ": " + problem;
}

// The parser's message up to its quote of what it last read, which can be most of the text: a
// model's answer about the screen, a transcript, a damaged file's contents. The error goes on into
// logs, alerts and session.json; where the parse stopped and why is enough there.
std::string parseProblem(const Json::exception& e) {
    const std::string_view message = e.what();
    return std::string(message.substr(0, message.find("; last read: '")));
}

} // namespace

JsonDecodeError::JsonDecodeError(std::string path, std::string problem)
    : std::runtime_error(boundedText(withPath(path, problem))), path_(std::move(path)),
      problem_(std::move(problem)) {}

JsonDecodeError JsonDecodeError::under(std::string_view key) const {
    std::string path(key);
    if (!path_.empty() && path_.front() != '[')
        path += '.';
    path += path_;
    return JsonDecodeError(std::move(path), problem_);
}

std::string toPrettyJson(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string toCompactJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Calls `visit(index, c, depth)` for each character of `text` from `from` on that lies outside a
// string (quotes included neither), `depth` being how many arrays and objects are open before it;
// stops when `visit` returns false.
template <class Visit> void scanOutsideStrings(std::string_view text, std::size_t from, Visit visit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (!visit(i, c, depth))
            return;
        if (c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmedJsonSpace(std::string_view text) {
    while (!text.empty() && isJsonSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isJsonSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool jsonNestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    bool deeper = false;
    scanOutsideStrings(text, 0, [&](std::size_t, char c, std::size_t depth) {
        deeper = (c == '[' || c == '{') && depth + 1 > maxDepth;
        return !deeper;
    });
    return deeper;
}

std::optional<std::vector<std::string_view>> jsonArrayElements(std::string_view text) {
    text = trimmedJsonSpace(text);
    if (text.size() < 2 || text.front() != '[')
        return std::nullopt;
    std::vector<std::string_view> elements;
    if (trimmedJsonSpace(text.substr(1, text.size() - 2)).empty() && text.back() == ']')
        return elements;
    std::optional<std::vector<std::string_view>> result;
    std::size_t start = 1;
    scanOutsideStrings(text, 1, [&](std::size_t i, char c, std::size_t depth) {
        if (depth > 0 || (c != ',' && c != ']' && c != '}'))
            return true;
        const std::string_view element = trimmedJsonSpace(text.substr(start, i - start));
        if (c == '}' || element.empty())
            return false;
        elements.push_back(element);
        if (c == ']') {
            if (i + 1 == text.size())
                result = std::move(elements);
            return false;
        }
        start = i + 1;
        return true;
    });
    return result;
}

namespace {

// Keeps the keys of every object still open; stops the parse at the first one seen twice.
class RepeatedKeyFinder : public nlohmann::json_sax<Json> {
  public:
    bool repeated = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        repeated = !open_.back().insert(name).second;
        return !repeated;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    std::vector<std::set<std::string>> open_;
};

} // namespace

bool jsonRepeatsAKey(std::string_view text) {
    RepeatedKeyFinder finder;
    Json::sax_parse(text, &finder);
    return finder.repeated;
}

Json parseJson(std::string_view text, std::size_t maxDepth) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        throw JsonDecodeError("", "invalid JSON: NUL byte at offset " + std::to_string(nul));
    // Refused before parsing, so that a hostile file never builds (or destroys) an enormous
    // nested tree.
    if (jsonNestsDeeperThan(text, maxDepth))
        throw JsonDecodeError("", "invalid JSON: nested deeper than " + std::to_string(maxDepth) + " levels");
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // Also out_of_range: a number beyond a double ("1e999").
        throw JsonDecodeError("", "invalid JSON: " + boundedText(parseProblem(e)));
    }
}

namespace detail {

std::string typeName(const Json& value) {
    if (value.is_number_float())
        return "a floating-point number";
    if (value.is_number())
        return "an integer";
    if (value.is_boolean())
        return "a bool";
    if (value.is_string())
        return "a string";
    if (value.is_array())
        return "an array";
    if (value.is_object())
        return "an object";
    return "null";
}

void throwWrongType(const Json& value, std::string_view expected) {
    throw JsonDecodeError("", "expected " + std::string(expected) + ", found " + typeName(value));
}

const Json* findMember(const Json& object, std::string_view key) {
    if (!object.is_object())
        throwWrongType(object, "an object");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace detail

namespace {

std::optional<std::string> withoutNul(std::optional<std::string> text, std::string_view key) {
    if (text && text->find('\0') != std::string::npos)
        throw JsonDecodeError(std::string(key), "text holds a NUL character");
    return text;
}

} // namespace

std::string requiredText(const Json& object, std::string_view key) {
    return *withoutNul(required<std::string>(object, key), key);
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
    return withoutNul(optional<std::string>(object, key), key);
}

} // namespace velnote::platform
