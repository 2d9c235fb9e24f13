// Obtaining the base speech model from a hub on 127.0.0.1, from "download" to a variant folder the
// engine loads (listing, transfer, checks, conversion, removal of the download), beside its floor
// in the same run: writing the same bytes to disk as files and converting them with the converter
// alone. Goal: within 1.2 times the floor (the `floor_ratio` counter). Needs the packaged base
// weights of scripts/fetch-models.

#include "FloorComparison.h"
#include "engine/speech/Vocalith.h"
#include "platform/fs/Files.h"
#include "platform/ml/convert/ModelConverter.h"
#include "support/FakeHub.h"
#include "support/PublishedBaseCheckpoint.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;

fs::path scratch() {
    return fs::temp_directory_path() / ("velnote-bench-model-download-" + std::to_string(::getpid()));
}

void BM_DownloadToReadyAgainstFloor(benchmark::State& state) {
    if (!vocalith::testing::packagedBaseIsFetched()) {
        state.SkipWithError("the base weights are not fetched: run scripts/fetch-models");
        return;
    }
    const auto& files = vocalith::testing::publishedBaseCheckpoint();
    basalith::testing::FakeHub hub;
    for (const auto& [name, content] : files)
        hub.addFile("openai/whisper-base", name, content);
    const fs::path root = scratch();
    bench::compareWithFloor(
        state, [&] { fs::remove_all(root); },
        [&] {
            benchmark::DoNotOptimize(vocalith::Vocalith::download("base", root / "hub", false,
                                                                  vocalith::Vocalith::kDefaultModelRepo,
                                                                  std::nullopt, hub.endpoint()));
        },
        [&] {
            fs::create_directories(root / "copy");
            for (const auto& [name, content] : files)
                platform::writeFileAtomically(root / "copy" / name, content);
            platform::ml::convertModel(root / "copy", root / "converted");
            fs::remove_all(root / "copy");
        });
    fs::remove_all(root);
}
BENCHMARK(BM_DownloadToReadyAgainstFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace velnote
BENCHMARK_MAIN();
