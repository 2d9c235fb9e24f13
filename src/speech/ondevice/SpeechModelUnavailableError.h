#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace velnote {

// The speech model of a track is not on this computer and could not be obtained. what() is the
// text for the user in the interface language: with no connection to the model hub, that the
// model is missing and where to get it; otherwise the download's failure. The download's own
// error (with its addresses) stays in `cause` for the log and the retry decision.
class SpeechModelUnavailableError : public std::runtime_error {
  public:
    SpeechModelUnavailableError(const std::string& model, std::exception_ptr cause);

    std::exception_ptr cause() const { return cause_; }

  private:
    std::exception_ptr cause_;
};

// The speech model of a track needs more memory than the system can give now: refused before it is
// loaded, as a process killed for want of memory would start the step again at the next launch.
// what() names the model and both figures in the interface language. A later attempt looks again.
class SpeechModelNeedsMoreMemoryError : public std::runtime_error {
  public:
    SpeechModelNeedsMoreMemoryError(const std::string& model, std::uint64_t neededBytes,
                                    std::uint64_t availableBytes);
};

// Why a model's download failed, for the user in the interface language: "there is no connection to
// the model hub" when the hub cannot be reached, that its answer broke off when it kept breaking
// off after the client's own continuations, the status a server refused with ("HTTP 503"), else
// the error's own text. The hub's addresses stay out; they are for the log.
std::string modelDownloadFailureReason(const std::exception_ptr& error);

} // namespace velnote
