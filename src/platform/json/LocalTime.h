#pragma once

// Calendar fields in the zone the system is in now.

#include <ctime>
#include <optional>

namespace velnote::platform {

// `time` on the local calendar. The zone is read again on every call (TZ, else /etc/localtime), so a
// zone changed while the application runs counts at once, as it already does for mktime().
std::optional<std::tm> localCalendarTime(std::time_t time);

} // namespace velnote::platform
