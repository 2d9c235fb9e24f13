#include "speech/ondevice/SpeechModelUnavailableError.h"

#include "engine/foundation/HubError.h"
#include "session/l10n/L10n.h"

namespace velnote {
namespace {

std::string describe(const std::string& model, const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (const basalith::HubError& error) {
        if (error.kind() == basalith::HubError::Kind::network)
            return L10n::localized(
                "L10n.Transcription.speechModelOffline",
                "The speech model \"%@\" is not on this computer and could not be downloaded: there is no "
                "connection to the model hub. Connect to the internet and retry, or download the model "
                "in %@.",
                {model, L10n::localized("L10n.Windows.modelManagement", "Model Management")});
    } catch (...) {
    }
    return L10n::localized("L10n.ModelManagement.downloadFailed", "Failed to download %@: %@",
                           {model, modelDownloadFailureReason(cause)});
}

} // namespace

SpeechModelNeedsMoreMemoryError::SpeechModelNeedsMoreMemoryError(const std::string& model,
                                                                 std::uint64_t neededBytes,
                                                                 std::uint64_t availableBytes)
    : std::runtime_error(L10n::localized(
          "L10n.Transcription.speechModelNeedsMoreMemory",
          "The speech model \"%@\" needs about %ld MB of memory, and %ld MB are free. Close other "
          "applications and retry, or choose a smaller model.",
          {model, static_cast<std::int64_t>(neededBytes >> 20),
           static_cast<std::int64_t>(availableBytes >> 20)})) {}

SpeechModelUnavailableError::SpeechModelUnavailableError(const std::string& model, std::exception_ptr cause)
    : std::runtime_error(describe(model, cause)), cause_(std::move(cause)) {}

std::string modelDownloadFailureReason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const basalith::HubError& hub) {
        if (hub.kind() == basalith::HubError::Kind::network)
            return L10n::localized("L10n.ModelManagement.noConnection",
                                   "there is no connection to the model hub");
        if (hub.kind() == basalith::HubError::Kind::interrupted)
            return L10n::localized(
                "L10n.ModelManagement.downloadInterrupted",
                "the connection to the model hub broke off during the download; a retry continues where "
                "it stopped");
        if (hub.kind() == basalith::HubError::Kind::noSpace)
            return L10n::localized("L10n.ModelManagement.noSpace",
                                   "there is not enough free space on the disk");
        if (hub.kind() == basalith::HubError::Kind::httpStatus)
            return "HTTP " + std::to_string(hub.httpStatus());
        return hub.what();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace velnote
