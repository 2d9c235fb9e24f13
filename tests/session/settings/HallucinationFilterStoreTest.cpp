#include "session/settings/HallucinationFilterStore.h"

#include "platform/logging/Logger.h"
#include "session/settings/UserDictionaryStore.h"
#include "support/BadJson.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

platform::SettingsData bytes(std::string_view text) {
    return platform::SettingsData(text.begin(), text.end());
}

std::vector<std::string> phrasesOf(const std::vector<HallucinationFilterEntry>& entries) {
    std::vector<std::string> phrases;
    for (const auto& entry : entries)
        phrases.push_back(entry.phrase);
    return phrases;
}

class ListStoreTest : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    platform::SettingsStore store_{dir_ / "settings.json"};
    platform::LogCapture log_;
};

TEST_F(ListStoreTest, BuiltInPhrasesFollowTheLanguageWithFreshIds) {
    const auto english = HallucinationFilterStore::defaults(false);
    EXPECT_EQ(phrasesOf(english),
              (std::vector<std::string>{"Thanks for watching", "Thank you", "Please subscribe",
                                        "Subtitles are auto-generated"}));
    const auto japanese = HallucinationFilterStore::defaults(true);
    EXPECT_EQ(phrasesOf(japanese),
              (std::vector<std::string>{"ご視聴ありがとうございました", "ありがとうございました",
                                        "チャンネル登録よろしくお願いします", "字幕は自動生成されています"}));
    const auto again = HallucinationFilterStore::defaults(false);
    for (std::size_t i = 0; i < english.size(); ++i) {
        EXPECT_TRUE(english[i].isEnabled);
        EXPECT_NE(english[i].id, again[i].id);
    }
    EXPECT_EQ(phrasesOf(HallucinationFilterStore::loadEntries(store_)),
              phrasesOf(HallucinationFilterStore::defaults()))
        << "nothing stored gives the built-in phrases of the interface language";
    EXPECT_TRUE(log_.records().empty());
}

TEST_F(ListStoreTest, SavedFilterListIsCompactJsonDataAndLoadsBack) {
    const auto id = *platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const std::vector<HallucinationFilterEntry> entries = {{id, "off", false},
                                                           {platform::Uuid::random(), "", true},
                                                           {platform::Uuid::random(), " ", true},
                                                           {platform::Uuid::random(), "字幕", true}};
    HallucinationFilterStore::saveEntries(entries, store_);

    const auto data = store_.data(HallucinationFilterStore::settingsKey);
    ASSERT_TRUE(data) << "stored as a data value";
    const std::string json(data->begin(), data->end());
    EXPECT_TRUE(json.starts_with(
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isEnabled":false,"phrase":"off"},)"))
        << json;
    EXPECT_EQ(HallucinationFilterStore::loadEntries(store_), entries);
    EXPECT_EQ(HallucinationFilterStore::enabledPhrases(store_), (std::vector<std::string>{" ", "字幕"}));

    HallucinationFilterStore::saveEntries({}, store_);
    EXPECT_TRUE(HallucinationFilterStore::loadEntries(store_).empty()) << "an empty list stays empty";
    EXPECT_TRUE(HallucinationFilterStore::enabledPhrases(store_).empty());
}

TEST_F(ListStoreTest, StoredBytesThatAreNoListGiveTheDefaultsAndAreKeptAsideBySaving) {
    const std::string valid =
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"a","isEnabled":true}])";
    const std::vector<std::string> stored = {
        R"({"phrase":"a"})", // not an array
        "not json",
        valid + std::string("\0{\"more\":1}", 11), // text after the list
        valid.substr(0, valid.size() - 1),         // cut before its end
        R"([{"phrase":"a"},])",                    // an empty element
        R"(["open string])",
    };
    for (const std::string& text : stored) {
        platform::LogCapture log;
        store_.set(HallucinationFilterStore::settingsKey, bytes(text));
        store_.remove(std::string(HallucinationFilterStore::settingsKey) + ".unreadable");
        EXPECT_EQ(phrasesOf(HallucinationFilterStore::loadEntries(store_)),
                  phrasesOf(HallucinationFilterStore::defaults()))
            << text;
        ASSERT_EQ(log.records().size(), 1u) << text;
        EXPECT_TRUE(log.records()[0].message.starts_with("failed to decode hallucination filter entries: "));
        EXPECT_EQ(log.records()[0].level, platform::LogLevel::error);
        EXPECT_EQ(store_.data(HallucinationFilterStore::settingsKey), bytes(text));

        // A save never writes over what could not be read: it goes aside first.
        HallucinationFilterStore::saveEntries({{platform::Uuid::random(), "new", true}}, store_);
        EXPECT_EQ(store_.data(std::string(HallucinationFilterStore::settingsKey) + ".unreadable"),
                  bytes(text));
        EXPECT_EQ(phrasesOf(HallucinationFilterStore::loadEntries(store_)), std::vector<std::string>{"new"});
    }

    // A string in place of data is treated as nothing stored, without a log line.
    platform::LogCapture log;
    store_.set(HallucinationFilterStore::settingsKey, "[]");
    EXPECT_EQ(HallucinationFilterStore::loadEntries(store_).size(),
              HallucinationFilterStore::defaults().size());
    EXPECT_TRUE(log.records().empty());
}

// One entry that cannot be read used to turn the whole list into the defaults (the dictionary into
// an empty list), and the next save dropped what was stored.
TEST_F(ListStoreTest, AnUndecodableEntryIsLeftOutAndSurvivesSaves) {
    const std::string good =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"kept","isEnabled":true})";
    std::vector<std::string> badEntries = {
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"a"})",                   // no isEnabled
        R"({"id":"not-a-uuid","phrase":"a","isEnabled":true})",                            // bad id
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"a","isEnabled":"yes"})", // not a bool
        // Entries the parser refuses: they used to make the whole list unreadable.
        "{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"phrase\":\"\xff\xfe\",\"isEnabled\":true}",
        R"("unterminated \" escape inside, [brackets} too")",
        std::string("{\"phrase\":\"a") + '\0' + "b\"}",
    };
    const auto validEntry = platform::parseJson(good);
    for (const auto& variant :
         testing::badJsonVariants(validEntry, {.number = "/overflow", .nested = "/nested"})) {
        if (variant.name != "NUL then text")
            badEntries.push_back(variant.text);
    }
    for (const std::string& bad : badEntries) {
        SCOPED_TRACE(bad.substr(0, 80));
        platform::LogCapture log;
        store_.set(HallucinationFilterStore::settingsKey,
                   bytes("[" + good + ",\n " + bad + " ," + good + "]"));
        auto entries = HallucinationFilterStore::loadEntries(store_);
        EXPECT_EQ(phrasesOf(entries), (std::vector<std::string>{"kept", "kept"}));
        EXPECT_TRUE(log.contains("failed to decode hallucination filter entries: "));

        entries.push_back({platform::Uuid::random(), "added", false});
        HallucinationFilterStore::saveEntries(entries, store_);
        EXPECT_EQ(phrasesOf(HallucinationFilterStore::loadEntries(store_)),
                  (std::vector<std::string>{"kept", "kept", "added"}));
        const auto data = store_.data(HallucinationFilterStore::settingsKey);
        ASSERT_TRUE(data);
        const std::string saved(data->begin(), data->end());
        EXPECT_TRUE(saved.ends_with("," + bad + "]")) << "kept byte for byte: " << saved;
        EXPECT_FALSE(store_.data(std::string(HallucinationFilterStore::settingsKey) + ".unreadable"));
    }

    store_.set(UserDictionaryStore::settingsKey,
               bytes(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
                     R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","wrong":"a","correct":"b"}])"));
    EXPECT_EQ(UserDictionaryStore::loadEntries(store_).size(), 1u);
    UserDictionaryStore::saveEntries({}, store_);
    const auto data = store_.data(UserDictionaryStore::settingsKey);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}])");
}

// Keys a newer version added to its entries stay on the entries this version writes again: going
// back a version and editing the list used to strip them from every entry.
TEST_F(ListStoreTest, KeysOfANewerVersionStayOnTheEntriesSavedAgain) {
    store_.set(HallucinationFilterStore::settingsKey,
               bytes(R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","phrase":"edited","isEnabled":true,)"
                     R"("matchMode":"regex","weight":{"level":2}},)"
                     R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","phrase":"removed","isEnabled":true,)"
                     R"("matchMode":"exact"}])"));
    auto entries = HallucinationFilterStore::loadEntries(store_);
    ASSERT_EQ(phrasesOf(entries), (std::vector<std::string>{"edited", "removed"}));
    entries[0].phrase = "changed";
    entries[0].isEnabled = false;
    entries[1] = {platform::Uuid::random(), "added", true};
    HallucinationFilterStore::saveEntries(entries, store_);

    const auto data = store_.data(HallucinationFilterStore::settingsKey);
    ASSERT_TRUE(data);
    const auto saved = platform::parseJson(std::string(data->begin(), data->end()));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0],
              platform::parseJson(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"changed",)"
                                  R"("isEnabled":false,"matchMode":"regex","weight":{"level":2}})"));
    EXPECT_FALSE(saved[1].contains("matchMode")) << "a new entry takes nothing from a removed one";
    EXPECT_EQ(HallucinationFilterStore::loadEntries(store_), entries);
}

TEST_F(ListStoreTest, UserDictionaryRoundTripsAndFallsBackToEmpty) {
    EXPECT_TRUE(UserDictionaryStore::loadEntries(store_).empty());

    const std::vector<UserDictionaryEntry> entries = {{platform::Uuid::random(), "ウィスパー", "Whisper"},
                                                      {platform::Uuid::random(), "", ""}};
    UserDictionaryStore::saveEntries(entries, store_);
    EXPECT_EQ(UserDictionaryStore::loadEntries(store_), entries);
    const auto data = store_.data(UserDictionaryStore::settingsKey);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()).find('\n'), std::string::npos);

    store_.set(UserDictionaryStore::settingsKey, bytes(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}])"));
    EXPECT_TRUE(UserDictionaryStore::loadEntries(store_).empty());
    EXPECT_TRUE(log_.contains("failed to decode user dictionary: "));
}

} // namespace
} // namespace velnote
