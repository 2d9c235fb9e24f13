#include "speech/ondevice/SpeechModelUnavailableError.h"

#include "engine/foundation/HubError.h"
#include "session/l10n/L10n.h"

namespace velnote {
namespace {

std::string describe(const std::string& model, const std::exception_ptr& cause) {
    std::string reason;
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
        // The status says what the server refused; its address is for the log.
        reason = error.kind() == basalith::HubError::Kind::httpStatus
                     ? "HTTP " + std::to_string(error.httpStatus())
                     : error.what();
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown error";
    }
    return L10n::localized("L10n.ModelManagement.downloadFailed", "Failed to download %@: %@",
                           {model, reason});
}

} // namespace

SpeechModelUnavailableError::SpeechModelUnavailableError(const std::string& model, std::exception_ptr cause)
    : std::runtime_error(describe(model, cause)), cause_(std::move(cause)) {}

} // namespace velnote
