#pragma once

#include "platform/text/Characters.h"

#include <stdexcept>
#include <string>

namespace basalith {

// A failure of the model-hub client: the transfer, the server's answer, or the local cache.
class HubError : public std::runtime_error {
  public:
    enum class Kind {
        network,         // the connection failed, or no byte arrived within the idle limit
        interrupted,     // the hub answered, and its answer broke off before its end
        httpStatus,      // the hub answered with an error status
        invalidResponse, // the answer cannot be trusted: malformed, too large, of the wrong length or content
        fileSystem,      // the local cache cannot be written
        noSpace,         // the files would not fit in the free space of the disk
        invalidName,     // a repository, model or file name given by a caller would leave its folder
        cancelled,       // the caller asked to stop
    };

    // The message names what the hub sent (addresses, file names): it is kept bounded.
    HubError(Kind kind, const std::string& message, long httpStatus = 0)
        : std::runtime_error(velnote::platform::boundedText(message)), kind_(kind), httpStatus_(httpStatus) {}

    Kind kind() const { return kind_; }
    // The HTTP status for Kind::httpStatus; 0 otherwise.
    long httpStatus() const { return httpStatus_; }

  private:
    Kind kind_;
    long httpStatus_;
};

} // namespace basalith
