#pragma once

#include "engine/foundation/DownloadProgress.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace velnote {

// Obtains a speech model variant for the model window. Calls block their thread; any thread.
class SpeechModelDownloading {
  public:
    virtual ~SpeechModelDownloading() = default;

    // The hub client's folder the variants are kept below (for the offers); none: its default.
    virtual std::optional<std::filesystem::path> downloadBase() const = 0;
    // Downloads and converts `variant` below downloadBase(); `progress` hears every report, the
    // first ones saying what the whole download holds and what of it is on disk already.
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

    std::optional<std::filesystem::path> downloadBase() const override { return settings_.downloadBase; }
    void download(const std::string& variant, const basalith::ProgressCallback& progress,
                  const std::stop_token& stop) override;

  private:
    Settings settings_;
};

} // namespace velnote
