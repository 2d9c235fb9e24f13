// The engine obtaining a variant of the default repository: a folder complete on disk without the
// network, discovery of what published checkpoints give, and checkpoints that must be refused
// before anything is written. The real download and conversion are VocalithCheckpointModelTest's.

#include "engine/foundation/HubError.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/WhisperError.h"
#include "engine/speech/models/CheckpointDownload.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "platform/logging/support/LogLines.h"
#include "platform/ml/convert/ModelConverter.h"
#include "support/CacheFiles.h"
#include "support/CheckpointFixtures.h"
#include "support/CraftedVariant.h"
#include "support/FakeHub.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vocalith {
namespace {

namespace fs = std::filesystem;
using basalith::testing::FakeHub;
using velnote::platform::Json;

constexpr const char* kClosedPort = "http://127.0.0.1:1";
constexpr const char* kCheckpointRepo = "openai/whisper-base";

// The config.json of the base model.
Json baseConfig() {
    return {{"d_model", 512},
            {"encoder_layers", 6},
            {"decoder_layers", 6},
            {"encoder_attention_heads", 8},
            {"decoder_attention_heads", 8},
            {"num_mel_bins", 80},
            {"vocab_size", 51865},
            {"max_source_positions", 1500},
            {"max_target_positions", 448}};
}

// Every path below `root`, sorted: what a refused download must leave as it was.
std::vector<std::string> pathsBelow(const fs::path& root) {
    std::vector<std::string> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path().lexically_relative(root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

class VocalithCheckpointTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        variant_ = new velnote::testing::TempDir;
        testing::CraftedVariant{}.write(variant_->path());
    }
    static void TearDownTestSuite() {
        delete variant_;
        variant_ = nullptr;
    }

    fs::path converted(const std::string& folder) const {
        return cache_ / "models" / Vocalith::kDefaultModelRepo / folder;
    }
    fs::path download(const std::string& variant, const std::string& endpoint) const {
        return Vocalith::download(variant, cache_.path(), false, Vocalith::kDefaultModelRepo, std::nullopt,
                                  endpoint);
    }

    static inline velnote::testing::TempDir* variant_ = nullptr;
    velnote::testing::TempDir cache_;
    FakeHub hub_;
};

TEST_F(VocalithCheckpointTest, AVariantCompleteOnDiskIsUsedWithoutTheNetwork) {
    fs::create_directories(converted("").parent_path());
    fs::copy(variant_->path(), converted("openai_whisper-base"), fs::copy_options::recursive);

    EXPECT_EQ(download("base", hub_.endpoint()), converted("openai_whisper-base"));
    EXPECT_EQ(download("openai_whisper-base", hub_.endpoint()), converted("openai_whisper-base"));
    EXPECT_EQ(hub_.requestCount(), 0);
    // The engine the application builds (download on, a model name) loads it with no hub there.
    const auto engine = Vocalith::create(VocalithConfig{.model = "base",
                                                        .downloadBase = cache_.path(),
                                                        .modelEndpoint = kClosedPort,
                                                        .verbose = false,
                                                        .load = true});
    EXPECT_EQ(engine->modelState(), basalith::ModelState::loaded);

    // Half-downloaded or missing a model, the folder is not used as it stands: the hub is asked.
    for (const auto& damage : std::vector<std::function<void(const fs::path&)>>{
             [](const fs::path& folder) {
                 basalith::testing::writeFile(folder / "extra.bin.incomplete", "x");
             },
             [](const fs::path& folder) { fs::remove_all(folder / "AudioEncoder.mlmodelc"); }}) {
        velnote::testing::TempDir cache;
        const fs::path folder = cache / "models" / Vocalith::kDefaultModelRepo / "openai_whisper-base";
        fs::create_directories(folder.parent_path());
        fs::copy(variant_->path(), folder, fs::copy_options::recursive);
        damage(folder);
        EXPECT_THROW(Vocalith::download("base", cache.path(), false, Vocalith::kDefaultModelRepo,
                                        std::nullopt, kClosedPort),
                     basalith::HubError);
    }
}

TEST_F(VocalithCheckpointTest, DiscoveryListsTheVariantsMadeFromPublishedCheckpoints) {
    const auto all = Vocalith::fetchAvailableModels(Vocalith::kDefaultModelRepo, {"*"}, cache_.path(),
                                                    std::nullopt, "config.json", kClosedPort);
    EXPECT_EQ(all.size(), publishedCheckpoints().size());
    for (const char* name : {"openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-medium",
                             "openai_whisper-large-v3"})
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    EXPECT_EQ(Vocalith::fetchAvailableModels(Vocalith::kDefaultModelRepo, {"*base*"}, cache_.path(),
                                             std::nullopt, "config.json", kClosedPort),
              (std::vector<std::string>{"openai_whisper-base", "openai_whisper-base.en"}));

    ASSERT_NE(findPublishedCheckpoint("medium"), nullptr);
    EXPECT_EQ(findPublishedCheckpoint("medium")->repo, "openai/whisper-medium");
    EXPECT_EQ(findPublishedCheckpoint("openai_whisper-large-v3")->repo, "openai/whisper-large-v3");
    EXPECT_EQ(findPublishedCheckpoint("medium.en")->folderName(), "openai_whisper-medium.en");
    EXPECT_EQ(findPublishedCheckpoint("huge"), nullptr);
    // The base model's sizes give its parameter count within a percent (74 million published).
    const auto sizes = checkpointSizes(baseConfig());
    EXPECT_NEAR(static_cast<double>(sizes.parameters), 72.6e6, 0.7e6);
}

TEST_F(VocalithCheckpointTest, ABadCheckpointIsRefusedAndTheModelsFolderStaysAsItWas) {
    struct Case {
        std::string name;
        std::function<void(FakeHub&)> serve;
        std::string message; // part of the error
    };
    const auto serveBase = [](FakeHub& hub, const Json& config, std::size_t weightBytes) {
        hub.addFile(kCheckpointRepo, "config.json", config.dump());
        hub.addFile(kCheckpointRepo, "tokenizer.json", "{}");
        hub.addFile(kCheckpointRepo, "model.safetensors", std::string(weightBytes, 'w'));
    };
    const auto withConfig = [&](const std::function<void(Json&)>& edit) {
        return [&, edit](FakeHub& hub) {
            Json config = baseConfig();
            edit(config);
            serveBase(hub, config, 1000);
        };
    };
    const std::vector<Case> cases = {
        {"a listing naming a file outside the repository",
         [](FakeHub& hub) {
             hub.addFile(kCheckpointRepo, "config.json", "{}");
             hub.overrideListing(kCheckpointRepo, {"config.json", "../../quorvaneinc/vocalith-coreml/x"});
         },
         "unsafe file name"},
        {"a tokenizer listed far larger than any",
         [&](FakeHub& hub) {
             serveBase(hub, baseConfig(), 1000);
             hub.overrideListedSize(kCheckpointRepo, "tokenizer.json", 10'000'000'000);
         },
         "lists tokenizer.json at 10000 MB"},
        {"no weights", [](FakeHub& hub) { hub.addFile(kCheckpointRepo, "config.json", "{}"); },
         "openai/whisper-base has no model.safetensors"},
        {"a width past any model", withConfig([](Json& c) { c["d_model"] = 1'000'000'000; }),
         "config.json gives no usable d_model"},
        {"a negative layer count", withConfig([](Json& c) { c["encoder_layers"] = -6; }),
         "config.json gives no usable encoder_layers"},
        {"a size that is no number", withConfig([](Json& c) { c["vocab_size"] = "51865"; }),
         "config.json gives no usable vocab_size"},
        {"config.json not JSON",
         [&](FakeHub& hub) {
             serveBase(hub, {}, 1000);
             hub.addFile(kCheckpointRepo, "config.json", std::string("{\"d_model\": 5\0}", 15));
         },
         "config.json cannot be read"},
        {"weights far smaller than config.json describes", withConfig([](Json&) {}),
         "model.safetensors (0 MB) does not hold the"},
        {"a disk too small for the model",
         [&](FakeHub& hub) {
             // Sizes any disk here is too small for, with weights whose listed size agrees.
             Json config = baseConfig();
             config["d_model"] = 16384;
             config["encoder_layers"] = config["decoder_layers"] = 256;
             serveBase(hub, config, 1000);
             const auto parameters = checkpointSizes(config).parameters;
             hub.overrideListedSize(kCheckpointRepo, "model.safetensors",
                                    static_cast<std::uint64_t>(parameters) * 2);
         },
         "Not enough free disk space for openai_whisper-base: it needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub hub;
        c.serve(hub);
        velnote::testing::TempDir cache;
        basalith::testing::writeFile(cache / "models/openai/other/kept.txt", "kept");
        const auto before = pathsBelow(cache.path());
        try {
            Vocalith::download("base", cache.path(), false, Vocalith::kDefaultModelRepo, std::nullopt,
                               hub.endpoint());
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(pathsBelow(cache.path()), before);
        EXPECT_EQ(hub.requestsFor("model.safetensors"), 0) << "the weights are not fetched";
    }
}

// Files already on disk are counted once, and the two passes of a download (the small files, then
// all of them) report one whole: no report passes the whole, and the logged figure never goes back.
TEST_F(VocalithCheckpointTest, ProgressOfFilesAlreadyOnDiskNeverPassesTheWholeNorGoesBack) {
    const std::map<std::string, std::string> files = {{"config.json", baseConfig().dump()},
                                                      {"tokenizer.json", "{}"},
                                                      {"model.safetensors", std::string(1000, 'w')}};
    for (const auto& [name, content] : files) {
        hub_.addFile(kCheckpointRepo, name, content);
        basalith::testing::writeFile(cache_ / "models" / kCheckpointRepo / name, content);
    }
    basalith::testing::LogLines log;
    std::vector<double> fractions;
    EXPECT_THROW(Vocalith::download("base", cache_.path(), false, Vocalith::kDefaultModelRepo, std::nullopt,
                                    hub_.endpoint(),
                                    [&](const basalith::DownloadProgress& progress) {
                                        fractions.push_back(progress.fractionCompleted());
                                    }),
                 WhisperError); // the weights are far too small for the model: refused after the small files

    for (const double fraction : fractions)
        EXPECT_LE(fraction, 1.0);
    const std::regex percent(R"(Download progress: .*, ([0-9.]+)%)");
    std::vector<double> logged;
    for (const auto& line : log.lines()) {
        if (std::smatch match; std::regex_search(line, match, percent))
            logged.push_back(std::stod(match[1]));
    }
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(std::is_sorted(logged.begin(), logged.end())) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged.back(), 100.0);
}

// A conversion killed mid-way leaves its hidden staging folder beside the variant; the next attempt
// at that variant removes it (whatever becomes of the attempt), and leaves another variant's alone.
TEST_F(VocalithCheckpointTest, AConversionKilledMidWayLeavesNothingForTheNextAttempt) {
    const fs::path abandoned = converted(".openai_whisper-base.partial-Ab12Cd");
    const fs::path otherVariant = converted(".openai_whisper-tiny.partial-Ab12Cd");
    basalith::testing::writeFile(abandoned / "AudioEncoder.mlmodelc/weights.bin", "half");
    basalith::testing::writeFile(otherVariant / "AudioEncoder.mlmodelc/weights.bin", "running");

    EXPECT_THROW(download("base", kClosedPort), basalith::HubError);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(otherVariant / "AudioEncoder.mlmodelc/weights.bin"));
}

// A second caller waiting for the variant fetches into the same download folder as soon as it gets
// its turn: a failed conversion's download must be gone by then, not taken away under its fetch.
TEST_F(VocalithCheckpointTest, AFailedConversionsDownloadIsGoneBeforeTheNextCallerGetsItsTurn) {
    Json config = baseConfig();
    hub_.addFile(kCheckpointRepo, "config.json", config.dump());
    hub_.addFile(kCheckpointRepo, "tokenizer.json", "{}");
    hub_.addFile(kCheckpointRepo, "model.safetensors", std::string(1000, 'w')); // far too small
    hub_.dripNext("config.json", std::chrono::milliseconds(2));
    std::thread first([&] { EXPECT_THROW(download("base", hub_.endpoint()), WhisperError); });
    while (hub_.requestsFor("config.json") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Waits as another process does, woken the moment the lock is given up.
    const fs::path lockFile = converted(".openai_whisper-base.lock");
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const bool downloadAtOurTurn = fs::exists(cache_ / "models" / kCheckpointRepo);
    ::close(fd);
    first.join();
    EXPECT_FALSE(downloadAtOurTurn);
    EXPECT_FALSE(fs::exists(cache_ / "models" / kCheckpointRepo));
}

// velnote-convert-model takes no variant lock: converting the same variant by hand, it may finish
// first, and its folder then stands where this conversion was to be renamed.
TEST_F(VocalithCheckpointTest, AVariantCompletedByAnotherConversionMeanwhileIsUsed) {
    // Wide enough that config.json's sizes agree with the weights' size, as in a real checkpoint.
    const velnote::testing::TinyWhisper sizes{.width = 64};
    velnote::testing::TempDir published;
    velnote::testing::writePublishedCheckpoint(published.path(), sizes,
                                               velnote::testing::publishedWeights(sizes, 7));
    for (const auto& entry : fs::directory_iterator(published.path()))
        hub_.addFile("openai/whisper-tiny", entry.path().filename().string(),
                     velnote::testing::readBytes(entry.path()));
    const fs::path variant = converted("openai_whisper-tiny");
    bool placed = false;
    const auto placeBeforeTheRename = [&](const basalith::DownloadProgress& progress) {
        if (progress.stage != basalith::DownloadProgress::Stage::converting ||
            progress.completedTensors != progress.totalTensors || placed)
            return;
        velnote::platform::ml::convertModel(published.path(), variant);
        placed = true;
    };

    EXPECT_EQ(Vocalith::download("tiny", cache_.path(), false, Vocalith::kDefaultModelRepo, std::nullopt,
                                 hub_.endpoint(), placeBeforeTheRename),
              variant);
    EXPECT_TRUE(placed);
    EXPECT_TRUE(isCompleteVariantFolder(variant));
    std::vector<std::string> beside; // no partial folder left
    for (const auto& entry : fs::directory_iterator(variant.parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"openai_whisper-tiny"});
}

// The hub cache may be shared with the user and other programs: once the variant is made, only
// what the download fetched goes. A whole copy of the checkpoint that was there before stays, as
// does everything else in the repository's folder.
TEST_F(VocalithCheckpointTest, TheDownloadTakesAwayOnlyWhatItFetched) {
    const velnote::testing::TinyWhisper sizes{.width = 64};
    velnote::testing::TempDir published;
    velnote::testing::writePublishedCheckpoint(published.path(), sizes,
                                               velnote::testing::publishedWeights(sizes, 7));
    std::map<std::string, std::string> checkpoint;
    for (const auto& entry : fs::directory_iterator(published.path()))
        checkpoint[entry.path().filename().string()] = velnote::testing::readBytes(entry.path());
    struct Case {
        const char* name;
        std::map<std::string, std::string> before; // in the repository's folder
        int weightRequests;
        std::vector<std::string> after; // below models/openai
    };
    std::vector<std::string> wholeCopy{"whisper-tiny"};
    for (const auto& [name, bytes] : checkpoint)
        wholeCopy.push_back("whisper-tiny/" + name);
    const std::vector<Case> cases{
        {"nothing there", {}, 1, {}},
        {"the user's notes", {{"notes.txt", "mine"}}, 1, {"whisper-tiny", "whisper-tiny/notes.txt"}},
        {"a whole copy", checkpoint, 0, wholeCopy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub hub;
        for (const auto& [name, bytes] : checkpoint)
            hub.addFile("openai/whisper-tiny", name, bytes);
        velnote::testing::TempDir cache;
        for (const auto& [name, bytes] : c.before)
            basalith::testing::writeFile(cache / "models/openai/whisper-tiny" / name, bytes);

        const fs::path variant = Vocalith::download("tiny", cache.path(), false, Vocalith::kDefaultModelRepo,
                                                    std::nullopt, hub.endpoint());
        EXPECT_TRUE(isCompleteVariantFolder(variant));
        EXPECT_EQ(hub.requestsFor("model.safetensors"), c.weightRequests);
        EXPECT_EQ(pathsBelow(cache / "models/openai"), c.after);
        for (const auto& [name, bytes] : c.before)
            EXPECT_TRUE(velnote::testing::readBytes(cache / "models/openai/whisper-tiny" / name) == bytes)
                << name;
    }
}

} // namespace
} // namespace vocalith
