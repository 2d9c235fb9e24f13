#pragma once

// Shared by the settings-backed list stores: a whole list kept as compact JSON
// bytes (a data value) under one settings key.

#include "platform/json/Json.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/Uuid.h"
#include "session/VelnoteLogger.h"

#include <exception>
#include <map>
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

// The texts of the elements of the list stored under `key`; std::nullopt when nothing is stored as
// data or the bytes are no JSON list (logged to "app" with `failureMessage`, whose "{}" receives
// the error). The list is split by its brackets alone, so one element that cannot be parsed does
// not take the others with it.
inline std::optional<std::vector<std::string>>
storedElements(const platform::SettingsStore& store, std::string_view key, std::string_view failureMessage) {
    const auto data = store.data(key);
    if (!data)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    const auto elements = platform::jsonArrayElements(text);
    if (!elements) {
        VelnoteLogger::app().error(failureMessage, "not a list");
        return std::nullopt;
    }
    return std::vector<std::string>(elements->begin(), elements->end());
}

// One stored element as an entry; throws platform::JsonDecodeError when it cannot be parsed or
// decoded.
template <class Entry> Entry decodeStoredElement(std::string_view element) {
    return platform::decode<Entry>(platform::parseJson(element));
}

// The list stored under `key`, decoded entry by entry: an entry that cannot be read is left out
// (logged) and stays stored (see saveStoredList). std::nullopt when nothing is stored as data, or
// when the bytes are no JSON list.
template <class Entry>
std::optional<std::vector<Entry>> loadStoredList(const platform::SettingsStore& store, std::string_view key,
                                                 std::string_view failureMessage) {
    const auto elements = storedElements(store, key, failureMessage);
    if (!elements)
        return std::nullopt;
    std::vector<Entry> entries;
    for (const std::string& element : *elements) {
        try {
            entries.push_back(decodeStoredElement<Entry>(element));
        } catch (const platform::JsonDecodeError& e) {
            VelnoteLogger::app().error(failureMessage, e.what());
        }
    }
    return entries;
}

// The stored elements of a list: the objects of the entries that decode, by their id (the first
// one of an id), and the texts of those that do not, in stored order.
struct StoredListElements {
    std::map<std::string, platform::Json> readableById;
    std::vector<std::string> unreadable;
};

template <class Entry> StoredListElements sortStoredElements(const std::vector<std::string>& elements) {
    StoredListElements sorted;
    for (const std::string& element : elements) {
        try {
            platform::Json json = platform::parseJson(element);
            const std::string id = platform::decode<Entry>(json).id.toString();
            sorted.readableById.try_emplace(id, std::move(json));
        } catch (const platform::JsonDecodeError&) {
            sorted.unreadable.push_back(element);
        }
    }
    return sorted;
}

// `entry` as JSON over the stored object of the entry with its id, when there is one: the keys a
// newer version added to the entry stay.
template <class Entry> platform::Json withStoredKeys(const Entry& entry, const StoredListElements& stored) {
    const platform::Json json = entry;
    const auto found = stored.readableById.find(entry.id.toString());
    if (found == stored.readableById.end())
        return json;
    platform::Json merged = found->second;
    merged.update(json);
    return merged;
}

// Stores the whole list under `key`. What is stored there but cannot be read is never written
// over: entries that do not decode are kept, byte for byte, after the new list, stored bytes that
// are no list at all are first kept under "<key>.unreadable", and an entry written again keeps the
// keys it does not know. An encoding failure is logged with `failureMessage` and leaves the stored
// list as it was.
template <class Entry>
void saveStoredList(platform::SettingsStore& store, std::string_view key, const std::vector<Entry>& entries,
                    std::string_view failureMessage) {
    std::string text = "[";
    const auto append = [&text](std::string_view element) {
        if (text.size() > 1)
            text += ',';
        text += element;
    };
    try {
        const auto elements = storedElements(store, key, failureMessage);
        const StoredListElements stored =
            elements ? sortStoredElements<Entry>(*elements) : StoredListElements{};
        for (const Entry& entry : entries)
            append(platform::toCompactJson(withStoredKeys(entry, stored)));
        for (const std::string& element : stored.unreadable)
            append(element);
        const std::string aside = std::string(key) + ".unreadable";
        if (const auto bytes = elements ? std::nullopt : store.data(key); bytes && !store.data(aside))
            store.set(aside, *bytes);
    } catch (const std::exception& e) {
        VelnoteLogger::app().error(failureMessage, e.what());
        return;
    }
    text += ']';
    store.set(key, platform::SettingsData(text.begin(), text.end()));
}

} // namespace velnote
