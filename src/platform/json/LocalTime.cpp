#include "platform/json/LocalTime.h"

namespace velnote::platform {

std::optional<std::tm> localCalendarTime(std::time_t time) {
    // localtime_r() keeps the zone it read first; mktime() reads it again each time. A date turned
    // both ways would otherwise be read in two zones.
    ::tzset();
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr)
        return std::nullopt;
    return local;
}

} // namespace velnote::platform
