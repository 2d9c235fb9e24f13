#include "ui/models/core/SpeechModelOffers.h"

#include "engine/speech/Vocalith.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "platform/text/ByteCountText.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;

void writeModelFolders(const fs::path& folder) {
    for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        fs::create_directories(folder / model);
        std::ofstream(folder / model / "model.gguf") << "gguf";
    }
}

fs::path variantsBelow(const fs::path& downloadBase) {
    return downloadBase / "models" / vocalith::Vocalith::kDefaultModelRepo;
}

const SpeechModelOffer& offerOf(const std::vector<SpeechModelOffer>& offers, const std::string& variant) {
    for (const SpeechModelOffer& offer : offers) {
        if (offer.variant == variant)
            return offer;
    }
    throw std::out_of_range(variant);
}

TEST(SpeechModelOffersTest, EveryPublishedVariantIsOfferedWithTheRoomItNeedsOrMarkedDownloaded) {
    testing::TempDir dir;
    writeModelFolders(variantsBelow(dir.path()) / "openai_whisper-base");

    const auto offers = speechModelOffers(dir.path());
    ASSERT_EQ(offers.size(), vocalith::publishedCheckpoints().size());
    const SpeechModelOffer& base = offerOf(offers, "base");
    EXPECT_EQ(base.label(), "base (293 MB, on disk)");
    const SpeechModelOffer& medium = offerOf(offers, "medium");
    EXPECT_FALSE(medium.downloaded);
    EXPECT_EQ(medium.label(), "medium (3.06 GB download, needs " +
                                  platform::formatByteCount(medium.neededBytes()) + " on disk)");
    // The converted folder holds the weights in half precision, the decoder's twice: for the
    // float32 checkpoints it comes to somewhat more than half of the download.
    for (const SpeechModelOffer& offer : offers) {
        SCOPED_TRACE(offer.variant);
        if (offer.variant != "large-v3") {
            EXPECT_GT(offer.convertedBytes, offer.downloadBytes / 2);
            EXPECT_LT(offer.convertedBytes, offer.downloadBytes);
        }
    }
}

// "Downloaded" is the engine's own word on a folder: what it would load as it stands, offline.
TEST(SpeechModelOffersTest, AVariantCountsAsDownloadedExactlyWhenTheEngineUsesItsFolderOffline) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& variants)> arrange;
        bool downloaded;
    };
    const std::vector<Case> cases = {
        {"whole", [](const fs::path& v) { writeModelFolders(v / "openai_whisper-small"); }, true},
        {"one model file missing",
         [](const fs::path& v) {
             writeModelFolders(v / "openai_whisper-small");
             fs::remove(v / "openai_whisper-small/AudioEncoder.mlmodelc/model.gguf");
         },
         false},
        {"a download unfinished inside",
         [](const fs::path& v) {
             writeModelFolders(v / "openai_whisper-small");
             std::ofstream(v / "openai_whisper-small/tokenizer.json.incomplete") << "";
         },
         false},
        {"whole under a name of its own that the engine finds",
         [](const fs::path& v) { writeModelFolders(v / "my-whisper-small"); }, true},
        {"nothing there", [](const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        c.arrange(variantsBelow(dir.path()));
        const bool engineUsesIt = vocalith::Vocalith::localVariantFolder("small", dir.path()).has_value();
        ASSERT_EQ(engineUsesIt, c.downloaded);
        EXPECT_EQ(offerOf(speechModelOffers(dir.path()), "small").downloaded, c.downloaded);
        EXPECT_EQ(downloadedSpeechModels(dir.path()).contains("small"), c.downloaded);
    }
}

TEST(SpeechModelOffersTest, ThePickersOfferTheTableAndKeepAStoredNameItLacks) {
    std::vector<std::string> values;
    for (const auto& [label, value] : speechModelChoices("medium"))
        values.push_back(value);
    EXPECT_EQ(values, (std::vector<std::string>{"tiny", "tiny.en", "base", "base.en", "small", "small.en",
                                                "medium", "medium.en", "large-v3"}));

    // Every entry tells what choosing it costs: its download, or nothing when it is on disk.
    const auto marked = speechModelChoices("base", std::set<std::string>{"base"});
    EXPECT_EQ(marked[2], (std::pair<std::string, std::string>{"base (293 MB, on disk)", "base"}));
    EXPECT_EQ(marked[0].first, "tiny (154 MB download)");
    EXPECT_EQ(marked[6].first, "medium (3.06 GB download)");
    EXPECT_EQ(speechModelChoices("base")[2].first, "base (293 MB)")
        << "the disk not looked at: the size alone";

    for (const char* stored : {"large-v3-v20240930_626MB", "my-own-model"}) {
        const auto choices = speechModelChoices(stored);
        ASSERT_EQ(choices.size(), values.size() + 1) << stored;
        EXPECT_EQ(choices.back(), (std::pair<std::string, std::string>{stored, stored}));
    }
    EXPECT_EQ(speechModelChoices("").size(), values.size()) << "nothing stored: nothing to keep";
}

} // namespace
} // namespace velnote
