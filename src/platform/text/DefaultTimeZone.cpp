#include "platform/text/DefaultTimeZone.h"

#include <atomic>

namespace velnote::platform {
namespace {

// Counts the changes of ICU's default zone; raised after the zone is in place.
std::atomic<std::uint64_t> zoneGeneration{0};

} // namespace

void followHostTimeZone() {
    useDefaultTimeZone(std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone()));
}

void useDefaultTimeZone(std::unique_ptr<icu::TimeZone> zone) {
    if (!zone)
        return;
    icu::TimeZone::adoptDefault(zone.release());
    zoneGeneration.fetch_add(1, std::memory_order_release);
}

void DefaultZoneFollower::update(std::initializer_list<icu::DateFormat*> formats) {
    // Read before the zone is taken: a change between the two is seen again next time.
    const std::uint64_t now = zoneGeneration.load(std::memory_order_acquire);
    if (now == seen_)
        return;
    seen_ = now;
    for (icu::DateFormat* format : formats) {
        if (format != nullptr)
            format->adoptTimeZone(icu::TimeZone::createDefault());
    }
}

} // namespace velnote::platform
