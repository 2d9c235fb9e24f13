#pragma once

#include "engine/foundation/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

namespace velnote {

// What one variant's download will fetch.
struct SpeechModelDownloadPlan {
    std::int64_t totalBytes = 0;                      // every file, as the hub lists them; 0 = unknown
    std::map<std::string, std::int64_t> presentBytes; // files already complete on disk, by path
};

// Obtains a speech model variant for the model window. Calls block their thread; any thread.
class SpeechModelDownloading {
  public:
    virtual ~SpeechModelDownloading() = default;

    // Where the variants are kept (for the offers).
    virtual std::filesystem::path variantsFolder() const = 0;
    // Asks the hub what the download of `variant` holds. Throws the hub client's error.
    virtual SpeechModelDownloadPlan plan(const std::string& variant, const std::stop_token& stop) = 0;
    // Downloads and converts `variant` into variantsFolder(); `progress` hears every report.
    // Throws the engine's error.
    virtual void download(const std::string& variant, const basalith::ProgressCallback& progress,
                          const std::stop_token& stop) = 0;
};

// The engine's own download: the published checkpoint through the hub client, then the conversion.
class HubSpeechModelDownloader final : public SpeechModelDownloading {
  public:
    struct Settings {
        std::optional<std::filesystem::path> downloadBase{}; // the hub client's default when absent
        std::optional<std::string> endpoint{};               // the engine's default when absent
    };

    HubSpeechModelDownloader(); // the engine's defaults
    explicit HubSpeechModelDownloader(Settings settings);

    std::filesystem::path variantsFolder() const override;
    SpeechModelDownloadPlan plan(const std::string& variant, const std::stop_token& stop) override;
    void download(const std::string& variant, const basalith::ProgressCallback& progress,
                  const std::stop_token& stop) override;

  private:
    Settings settings_;
};

} // namespace velnote
