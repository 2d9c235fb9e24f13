#pragma once

#include "platform/error/LastingFailure.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velnote {

// The failures of a session's summary step and of the local model files.
// what() is the description in the interface language.
class NativeSummarizationError : public std::runtime_error, public platform::LastingFailure {
  public:
    enum class Kind {
        cliUnavailableInAppStore,    // subject: the provider's stored value
        modelNotFound,               // subject: the model; searchedPaths
        noModelSpec,                 // subject: the model, which has no download entry
        modelDownloadFailed,         // subject: the model; reason
        modelNotDownloaded,          // subject: the model; reason: its file; searchedPaths: its hub
                                     // repository, then the folder to put it in
        emptySummary,                // the answer was meta commentary only, or nothing
        storageDirectoryUnavailable, // no folder to keep models in
        modelRefused,                // subject: the model file the runtime would not load
        modelFileMissing,            // subject: the model file chosen by its path, which is not there
        modelNeedsMoreMemory         // subject: the model file; searchedPaths: the MB it needs, the MB free
    };

    static NativeSummarizationError cliUnavailableInAppStore(std::string provider);
    static NativeSummarizationError modelNotFound(std::string model, std::vector<std::string> searchedPaths);
    static NativeSummarizationError noModelSpec(std::string model);
    // `lasting`: a retry cannot mend the download by itself (the hub cannot be reached or refuses
    // it), as opposed to one that broke off and continues where it stopped.
    static NativeSummarizationError modelDownloadFailed(std::string model, std::string reason,
                                                        bool lasting = false);
    // A known model that is not on disk and that nobody asked to download.
    static NativeSummarizationError modelNotDownloaded(std::string model, std::string fileName,
                                                       std::string repository, std::string folder);
    static NativeSummarizationError emptySummary();
    static NativeSummarizationError storageDirectoryUnavailable();
    static NativeSummarizationError modelRefused(std::string modelFile);
    static NativeSummarizationError modelFileMissing(std::string modelFile);
    // A model file larger than the memory the system can give now; a later retry may find it free.
    static NativeSummarizationError modelNeedsMoreMemory(std::string modelFile, std::uint64_t neededBytes,
                                                         std::uint64_t availableBytes);

    Kind kind() const { return kind_; }
    // A model that is not there (nor could be fetched), or a provider this edition refuses: only the
    // user mends it.
    bool isLasting() const noexcept override;
    const std::string& subject() const { return subject_; }
    const std::vector<std::string>& searchedPaths() const { return searchedPaths_; }
    const std::string& reason() const { return reason_; }

  private:
    NativeSummarizationError(Kind kind, std::string subject, std::vector<std::string> searchedPaths,
                             std::string reason);

    Kind kind_;
    std::string subject_;
    std::vector<std::string> searchedPaths_;
    std::string reason_;
    bool lastingDownloadFailure_ = false;
};

} // namespace velnote
