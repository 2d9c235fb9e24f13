#include "session/folder/JsonView.h"

namespace velnote {

std::optional<JsonView> JsonView::parse(simdjson::dom::parser& parser, std::string_view text) {
    simdjson::dom::element root;
    if (text.size() > kMaxBytes || parser.allocate(text.size(), platform::kJsonDepthLimit) ||
        parser.parse(text.data(), text.size()).get(root))
        return std::nullopt;
    return JsonView(root);
}

std::optional<JsonView> JsonView::member(std::string_view key) const {
    simdjson::dom::object object;
    if (value_.get(object))
        throw Unsure();
    std::optional<JsonView> found;
    for (const auto field : object) {
        if (field.key != key)
            continue;
        if (found)
            throw Unsure();
        found.emplace(field.value);
    }
    return found;
}

bool JsonView::asBool() const {
    bool value = false;
    if (value_.get(value))
        throw Unsure();
    return value;
}

std::int64_t JsonView::asInt64() const {
    std::int64_t value = 0;
    if (value_.get(value))
        throw Unsure();
    return value;
}

std::uint64_t JsonView::asUInt64() const {
    std::uint64_t value = 0;
    if (value_.get(value))
        throw Unsure();
    return value;
}

double JsonView::asDouble() const {
    double value = 0;
    if (value_.get(value))
        throw Unsure();
    return value;
}

std::string_view JsonView::asText() const {
    std::string_view value;
    if (value_.get(value))
        throw Unsure();
    return value;
}

std::vector<JsonView> JsonView::elements() const {
    simdjson::dom::array array;
    if (value_.get(array))
        throw Unsure();
    std::vector<JsonView> result;
    for (const auto element : array)
        result.emplace_back(element);
    return result;
}

} // namespace velnote
