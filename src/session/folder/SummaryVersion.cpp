#include "session/folder/SummaryVersion.h"

#include "platform/json/RawValue.h"
#include "platform/text/Characters.h"
#include "platform/text/DefaultTimeZone.h"
#include "session/config/SummaryProvider.h"
#include "session/l10n/L10n.h"

#include <memory>
#include <mutex>
#include <unicode/datefmt.h>
#include <unicode/unistr.h>

namespace velnote {
using namespace std::chrono;

const SummaryVersion::Time SummaryVersion::kDistantPast{sys_days(year(1) / January / 1)};

std::string SummaryVersion::displayDate(Time time) {
    // One formatter for the process, in the user's locale and time zone, following a change of
    // the zone; ICU formatters are not safe to share between threads unguarded.
    static std::mutex mutex;
    static const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kMedium));
    static platform::DefaultZoneFollower zone;
    const auto millis = static_cast<UDate>(duration_cast<milliseconds>(time.time_since_epoch()).count());
    icu::UnicodeString text;
    {
        std::lock_guard lock(mutex);
        if (!formatter)
            return {};
        zone.update({formatter.get()});
        formatter->format(millis, text);
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

std::string SummaryVersion::label() const {
    std::string result =
        isLatest ? L10n::localized("L10n.SummaryVersion.latest", "最新") : displayDate(createdAt);
    if (!runConfig)
        return result;
    // The provider and model come from the run's file: shown on one line, as the window title,
    // a menu item or a picker's entry each show the label.
    const auto provider = platform::fromRawValue<SummaryProvider>(runConfig->provider);
    std::string detail = provider ? velnote::label(*provider) : runConfig->provider;
    if (!runConfig->model.empty())
        detail += " · " + runConfig->model;
    return result + "  [" + platform::withVisibleControlsOnOneLine(detail) + "]";
}

} // namespace velnote
