#pragma once

// Shared by the settings-backed list stores: a whole list kept as compact JSON
// bytes (a data value) under one settings key.

#include "platform/json/Json.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/Uuid.h"
#include "session/VelnoteLogger.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnote {

// The UUID string under `key`; throws platform::JsonDecodeError when missing or malformed.
inline platform::Uuid decodeUuid(const platform::Json& json, std::string_view key) {
    const auto text = platform::required<std::string>(json, key);
    const auto uuid = platform::Uuid::parse(text);
    if (!uuid)
        throw platform::JsonDecodeError(std::string(key), "not a UUID: " + text);
    return *uuid;
}

// The stored bytes under `key` as a JSON array; std::nullopt when nothing is stored as data or
// the bytes are no JSON array (logged to "app" with `failureMessage`, whose "{}" receives the
// error).
inline std::optional<platform::Json> storedArray(const platform::SettingsStore& store, std::string_view key,
                                                 std::string_view failureMessage) {
    const auto data = store.data(key);
    if (!data)
        return std::nullopt;
    try {
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        platform::Json json = platform::parseJson(text);
        if (!json.is_array())
            throw platform::JsonDecodeError("", "not a list");
        return json;
    } catch (const platform::JsonDecodeError& e) {
        VelnoteLogger::app().error(failureMessage, e.what());
        return std::nullopt;
    }
}

// The list stored under `key`, decoded entry by entry: an entry that cannot be read is left out
// (logged) and stays stored (see saveStoredList). std::nullopt when nothing is stored as data, or
// when the bytes are no JSON list.
template <class Entry>
std::optional<std::vector<Entry>> loadStoredList(const platform::SettingsStore& store, std::string_view key,
                                                 std::string_view failureMessage) {
    const auto array = storedArray(store, key, failureMessage);
    if (!array)
        return std::nullopt;
    std::vector<Entry> entries;
    for (const platform::Json& element : *array) {
        try {
            entries.push_back(platform::decode<Entry>(element));
        } catch (const platform::JsonDecodeError& e) {
            VelnoteLogger::app().error(failureMessage, e.what());
        }
    }
    return entries;
}

// Stores the whole list under `key`. What is stored there but cannot be read is never written
// over: entries that do not decode are kept after the new list, and stored bytes that are no list
// at all are first kept under "<key>.unreadable". An encoding failure is logged with
// `failureMessage` and leaves the stored list as it was.
template <class Entry>
void saveStoredList(platform::SettingsStore& store, std::string_view key, const std::vector<Entry>& entries,
                    std::string_view failureMessage) {
    std::string text;
    try {
        platform::Json json(entries);
        if (const auto stored = storedArray(store, key, failureMessage)) {
            for (const platform::Json& element : *stored) {
                try {
                    (void)platform::decode<Entry>(element);
                } catch (const platform::JsonDecodeError&) {
                    json.push_back(element);
                }
            }
        } else if (const auto bytes = store.data(key)) {
            const std::string aside = std::string(key) + ".unreadable";
            if (!store.data(aside))
                store.set(aside, *bytes);
        }
        text = platform::toCompactJson(json);
    } catch (const std::exception& e) {
        VelnoteLogger::app().error(failureMessage, e.what());
        return;
    }
    store.set(key, platform::SettingsData(text.begin(), text.end()));
}

} // namespace velnote
