#include "providers/cli/CLISessionError.h"

#include "session/l10n/L10n.h"

namespace velnote {
namespace {

std::string describe(CLISessionError::Kind kind) {
    switch (kind) {
    case CLISessionError::Kind::notRunning:
        return L10n::localized("L10n.CLISessionError.notRunning", "The CLI session is not running");
    case CLISessionError::Kind::encodingFailed:
        return L10n::localized("L10n.CLISessionError.encodingFailed", "The message could not be encoded");
    case CLISessionError::Kind::terminated:
        return L10n::localized("L10n.CLISessionError.terminated", "The CLI process ended");
    case CLISessionError::Kind::timeout:
        return L10n::localized("L10n.CLISessionError.timeout", "The CLI response timed out");
    case CLISessionError::Kind::busy:
        break;
    }
    return L10n::localized("L10n.CLISessionError.busy", "The CLI session is handling another request");
}

} // namespace

CLISessionError::CLISessionError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

} // namespace velnote
