#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace velnote::platform {

// Told by an error whose cause stays until the user changes something (a model file that is not
// on this computer or that the runtime refuses, an API key that is not set): running the same
// work again cannot end otherwise, so it waits for the user's retry instead of an automatic one.
class LastingFailure {
  public:
    virtual ~LastingFailure() = default;
    virtual bool isLasting() const noexcept = 0;
};

// A plain error whose cause is lasting.
class LastingError : public std::runtime_error, public LastingFailure {
  public:
    using std::runtime_error::runtime_error;
    bool isLasting() const noexcept override { return true; }
};

// Whether `error` says that a retry cannot mend it; any other error may pass with time.
inline bool isLasting(const std::exception& error) {
    const auto* failure = dynamic_cast<const LastingFailure*>(&error);
    return failure != nullptr && failure->isLasting();
}

} // namespace velnote::platform
