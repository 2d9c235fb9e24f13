#pragma once

// The zone ICU formats and reads local times in. ICU finds the system's zone once and keeps it
// for the life of the process; these let it follow a change, and let a formatter kept for reuse
// notice one.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

namespace velnote::platform {

// Makes the system's zone as it is now (TZ, else /etc/localtime, read again) ICU's default.
void followHostTimeZone();
// Makes `zone` ICU's default. Safe from any thread; none changes nothing.
void useDefaultTimeZone(std::unique_ptr<icu::TimeZone> zone);

// Kept beside a formatter that shows local times, under the formatter's own lock (ICU formatters
// are not safe to share between threads unguarded).
class DefaultZoneFollower {
  public:
    // Gives each of `formats` (none skipped) the default zone if it changed since this follower
    // last looked. Formatters made after a change take the zone once more, which changes nothing.
    void update(std::initializer_list<icu::DateFormat*> formats);

  private:
    std::uint64_t seen_ = 0;
};

} // namespace velnote::platform
