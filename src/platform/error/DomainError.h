#pragma once

#include "platform/error/LastingFailure.h"

#include <stdexcept>
#include <string>

namespace velnote::platform {

// A general error made of a domain, a numeric code and a localized
// description (what()), for failures that have no error type of their own:
// "SessionTranscriptionPipeline" 401 for a missing remote API key (`lasting`: only the user
// can mend it).
class DomainError : public std::runtime_error, public LastingFailure {
  public:
    DomainError(std::string domain, int code, const std::string& localizedDescription, bool lasting = false)
        : std::runtime_error(localizedDescription), domain_(std::move(domain)), code_(code),
          lasting_(lasting) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    bool isLasting() const noexcept override { return lasting_; }

  private:
    std::string domain_;
    int code_;
    bool lasting_;
};

} // namespace velnote::platform
