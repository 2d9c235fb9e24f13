// The on-device speech model obtained by the application itself: the real base checkpoint served
// in its published layout by a hub on 127.0.0.1, downloaded, converted and used by name, from an
// empty model folder; an interrupted download that continues; checkpoints that cannot be used.

#include "engine/foundation/HubClient.h"
#include "engine/foundation/HubError.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/models/CheckpointDownload.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/text/ByteCountText.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "support/FakeHub.h"
#include "support/PublishedBaseCheckpoint.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using basalith::testing::FakeHub;
using vocalith::Vocalith;

constexpr const char* kCheckpointRepo = "openai/whisper-base";

class WhisperModelFetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vocalith::testing::packagedBaseIsFetched() || !vocalith::testing::speechIsFetched())
            GTEST_SKIP() << "the base weights or the recordings are not in "
                         << vocalith::testing::dependencyCache() << ": run scripts/fetch-models";
    }

    // The checkpoint as published, with `change` applied to its files first.
    static void serve(FakeHub& hub,
                      const std::function<void(std::map<std::string, std::string>&)>& change = {}) {
        auto files = vocalith::testing::publishedBaseCheckpoint();
        if (change)
            change(files);
        for (auto& [name, content] : files)
            hub.addFile(kCheckpointRepo, name, std::move(content));
    }

    fs::path variant() const { return hub_ / "models" / Vocalith::kDefaultModelRepo / "openai_whisper-base"; }
    fs::path checkpointDownload() const { return hub_ / "models" / kCheckpointRepo; }
    fs::path download(const std::string& endpoint) const {
        return Vocalith::download("base", hub_, false, Vocalith::kDefaultModelRepo, std::nullopt, endpoint);
    }

    testing::TempDir dir_;
    fs::path hub_ = dir_ / "hub";
};

TEST_F(WhisperModelFetchTest, TheServiceObtainsTheModelByNameAndTranscribes) {
    FakeHub hub;
    serve(hub);
    std::mutex mutex;
    std::vector<std::optional<std::string>> statuses;
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    ModelExecutionScheduler scheduler(clock);
    WhisperTranscriptionService service({.clock = clock,
                                         .timers = timers,
                                         .scheduler = scheduler,
                                         .makeEngine = vocalithEngineFactory(),
                                         .cache = std::make_shared<const SpeechResultCache>(dir_ / "cache"),
                                         .modelEndpoint = hub.endpoint(),
                                         .downloadBase = hub_,
                                         .fetchModel = vocalithModelFetcher(),
                                         .onModelStatus = [&](const std::optional<std::string>& status) {
                                             std::lock_guard lock(mutex);
                                             statuses.push_back(status);
                                         }});
    const auto passage = vocalith::testing::librivoxRecordings().at(0);
    fs::create_directories(dir_ / "audio");
    fs::copy_file(passage.path, dir_ / "audio/mic_0000.wav");

    const auto output =
        service.loadWhisperOutput({.source = "mic", .chunkPaths = {dir_ / "audio/mic_0000.wav"}}, "base",
                                  "en", [](std::string_view t) { return std::string(t); }, {});
    std::string heard;
    for (const auto& result : output.results)
        heard += result->text() + " ";
    EXPECT_LE(vocalith::testing::wordErrors(passage.transcript, heard).rate(), 0.2) << heard;

    EXPECT_TRUE(vocalith::isCompleteVariantFolder(variant()));
    EXPECT_FALSE(fs::exists(checkpointDownload())) << "the download goes once converted";
    const auto requests = hub.requests();
    const std::string listing = "/api/models/" + std::string(kCheckpointRepo) + "/";
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [&](const std::string& target) { return target.starts_with(listing); }),
              1)
        << "the checkpoint's repository is listed once";
    // Every folder the download made, down to the variant's, is the user's alone (0700).
    for (fs::path at = variant(); at != dir_.path(); at = at.parent_path())
        EXPECT_EQ(fs::status(at).permissions() & fs::perms::all, fs::perms::owner_all) << at;
    std::int64_t checkpointBytes = 0;
    for (const auto& [name, file] : vocalith::testing::publishedBaseCheckpoint())
        checkpointBytes += static_cast<std::int64_t>(file.size());
    const std::string total = " of " + platform::formatByteCount(checkpointBytes);
    const auto seen = [&](const std::function<bool(const std::string&)>& match) {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const auto& status) { return status && match(*status); });
    };
    EXPECT_TRUE(seen([&](const std::string& s) {
        return s.starts_with("Downloading speech model: ") && s.ends_with(total);
    })) << "the whole checkpoint, as the hub's listing gives it";
    EXPECT_TRUE(seen([](const std::string& s) {
        return s.starts_with("Preparing speech model: ") && s.ends_with(" tensors");
    }));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), std::nullopt);
    EXPECT_EQ(service.modelStatus(), std::nullopt);
}

TEST_F(WhisperModelFetchTest, ADownloadCutHalfWayContinuesWhereItStopped) {
    FakeHub hub;
    serve(hub);
    const std::size_t size = vocalith::testing::publishedBaseCheckpoint().at("model.safetensors").size();
    hub.breakOff("model.safetensors", size / 2);
    EXPECT_THROW(download(hub.endpoint()), basalith::HubError);
    const fs::path partial = checkpointDownload() / "model.safetensors.incomplete";
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_FALSE(fs::exists(variant()));

    EXPECT_EQ(download(hub.endpoint()), variant());
    EXPECT_EQ(hub.lastRange("model.safetensors"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(hub.requestsFor("model.safetensors"), 3) << "cut, its continuation cut, then the rest";
    EXPECT_TRUE(vocalith::isCompleteVariantFolder(variant()));
    EXPECT_FALSE(fs::exists(checkpointDownload()));
}

TEST_F(WhisperModelFetchTest, ACheckpointThatCannotBeConvertedLeavesNoVariant) {
    struct Case {
        std::string name;
        std::function<void(std::map<std::string, std::string>&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"weights cut short by a megabyte",
         [](auto& files) {
             files["model.safetensors"].resize(files["model.safetensors"].size() - 1'000'000);
         },
         "model.safetensors"},
        {"tensors that disagree with config.json",
         [](auto& files) {
             auto config = platform::Json::parse(files["config.json"]);
             config["encoder_layers"] = 7;
             files["config.json"] = config.dump();
         },
         "missing tensor model.encoder.layers.6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub hub;
        serve(hub, c.change);
        try {
            download(hub.endpoint());
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with("Cannot convert openai/whisper-base: ")) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
        EXPECT_FALSE(fs::exists(hub_)) << "no variant, no download, no half-written folder";
    }
}

} // namespace
} // namespace velnote
