#pragma once

// A value of a document parsed by simdjson, read into records with the same `required` and
// `optional` as platform::Json (the records' from_json bodies serve both), accepting what
// platform::decode accepts and giving the same values, without building a tree: reading
// thousands of "session.json" files is mostly their decoding.
//
// It never explains a refusal. Wherever the tree's reading could refuse the value or read it
// otherwise (a wrong type, a missing key, an unknown raw value, a key named twice, which the tree
// resolves to its last value), it throws JsonView::Unsure, and the caller reads the text again
// through the tree, which gives the exact result or error.

#include "platform/json/IsoDate.h"
#include "platform/json/Json.h"
#include "platform/json/RawValue.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velnote {

class JsonView {
  public:
    struct Unsure : std::exception {
        const char* what() const noexcept override { return "JSON value left to the full reader"; }
    };

    // Beyond this a parse would take more memory than the tree's (its buffers are about fifteen
    // times the text): a larger text is left to the tree.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    explicit JsonView(simdjson::dom::element value) : value_(value) {}

    // The whole of `text` parsed into `parser`, refused (none) as platform::parseJson would refuse
    // it, or when larger than kMaxBytes or nested deeper than platform::kJsonDepthLimit.
    static std::optional<JsonView> parse(simdjson::dom::parser& parser, std::string_view text);

    // The member `key` of this object; none when absent. Unsure when this is no object or names
    // `key` twice.
    std::optional<JsonView> member(std::string_view key) const;
    bool isNull() const { return value_.is_null(); }

    bool asBool() const;
    std::int64_t asInt64() const;
    std::uint64_t asUInt64() const; // a negative integer is Unsure
    double asDouble() const;        // any number
    std::string_view asText() const;
    std::vector<JsonView> elements() const; // of an array

  private:
    simdjson::dom::element value_;
};

// One value as platform::decode<T> reads it, or Unsure. Records go through their
// `from_json(const JsonView&, T&)`.
template <class T> T decode(const JsonView& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value.asBool();
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        const std::int64_t n = value.asInt64();
        if (!std::in_range<T>(n))
            throw JsonView::Unsure();
        return static_cast<T>(n);
    } else if constexpr (std::is_integral_v<T>) {
        const std::uint64_t n = value.asUInt64();
        if (!std::in_range<T>(n))
            throw JsonView::Unsure();
        return static_cast<T>(n);
    } else if constexpr (std::is_same_v<T, double>) {
        return value.asDouble();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return std::string(value.asText());
    } else if constexpr (std::is_same_v<T, std::chrono::sys_seconds>) {
        if (const auto date = platform::parseIsoDate(value.asText()))
            return *date;
        throw JsonView::Unsure();
    } else if constexpr (std::is_enum_v<T>) {
        if (const auto known = platform::fromRawValue<T>(value.asText()))
            return *known;
        throw JsonView::Unsure();
    } else if constexpr (platform::detail::IsOptional<T>::value) {
        if (value.isNull())
            return std::nullopt;
        return decode<typename T::value_type>(value);
    } else if constexpr (platform::detail::IsVector<T>::value) {
        T result;
        for (const JsonView& element : value.elements())
            result.push_back(decode<typename T::value_type>(element));
        return result;
    } else {
        T record;
        from_json(value, record);
        return record;
    }
}

template <class T> T required(const JsonView& object, std::string_view key) {
    const auto member = object.member(key);
    if (!member || member->isNull())
        throw JsonView::Unsure();
    return decode<T>(*member);
}

template <class T> std::optional<T> optional(const JsonView& object, std::string_view key) {
    const auto member = object.member(key);
    if (!member || member->isNull())
        return std::nullopt;
    return decode<T>(*member);
}

// `text` read as T through a view, or none where only the tree can tell the result.
template <class T> std::optional<T> readThroughView(std::string_view text) {
    simdjson::dom::parser parser;
    const auto root = JsonView::parse(parser, text);
    if (!root)
        return std::nullopt;
    try {
        return decode<T>(*root);
    } catch (const JsonView::Unsure&) {
        return std::nullopt;
    }
}

} // namespace velnote
