#pragma once

#include "platform/text/DefaultTimeZone.h"

#include <memory>

namespace velnote::testing {

// Makes a named zone ICU's default, as a change of the system's zone does once the application
// follows it, and puts the earlier default back at the end.
class ScopedDefaultZone {
  public:
    explicit ScopedDefaultZone(const char* id) : previous_(icu::TimeZone::createDefault()) { use(id); }
    ~ScopedDefaultZone() { platform::useDefaultTimeZone(std::move(previous_)); }
    ScopedDefaultZone(const ScopedDefaultZone&) = delete;
    ScopedDefaultZone& operator=(const ScopedDefaultZone&) = delete;

    static void use(const char* id) {
        platform::useDefaultTimeZone(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id)));
    }

  private:
    std::unique_ptr<icu::TimeZone> previous_;
};

} // namespace velnote::testing
