#include "ui/models/core/SpeechModelOffers.h"

#include "engine/speech/models/PublishedCheckpoints.h"
#include "support/TempDir.h"
#include "ui/models/core/ByteCountText.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;

void writeVariant(const fs::path& folder) {
    for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        fs::create_directories(folder / model);
        std::ofstream(folder / model / "model.gguf") << "gguf";
    }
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
    writeVariant(dir / "openai_whisper-base");
    writeVariant(dir / "openai_whisper-small");
    fs::remove(dir / "openai_whisper-small/AudioEncoder.mlmodelc/model.gguf"); // not loadable
    writeVariant(dir / "openai_whisper-tiny");
    std::ofstream(dir / "openai_whisper-tiny/tokenizer.json.incomplete") << "";

    const auto offers = speechModelOffers(dir.path());
    ASSERT_EQ(offers.size(), vocalith::publishedCheckpoints().size());
    EXPECT_EQ(downloadedSpeechModels(dir.path()), std::set<std::string>{"base"});

    const SpeechModelOffer& base = offerOf(offers, "base");
    EXPECT_EQ(base.label(), "base (downloaded)");
    const SpeechModelOffer& medium = offerOf(offers, "medium");
    EXPECT_FALSE(medium.downloaded);
    EXPECT_EQ(medium.label(), "medium (needs " + formatByteCount(medium.neededBytes()) + " on disk)");
    // The converted folder holds the weights in half precision, the decoder's twice: for the
    // float32 checkpoints it comes to somewhat more than half of the download.
    for (const SpeechModelOffer& offer : offers) {
        SCOPED_TRACE(offer.variant);
        if (offer.variant != "large-v3") {
            EXPECT_GT(offer.convertedBytes, offer.downloadBytes / 2);
            EXPECT_LT(offer.convertedBytes, offer.downloadBytes);
        }
    }
    EXPECT_EQ(speechVariantsFolder(dir.path()), dir / "models/quorvaneinc/vocalith-coreml");
}

} // namespace
} // namespace velnote
