#include "processing/sessions/NightlyBatchScheduler.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/json/LocalTime.h"
#include "platform/wake/SystemWakeObserver.h"
#include "platform/wake/TimeZoneObserver.h"
#include "platform/wake/WallClockTimer.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "session/settings/UserDefaults.h"
#include "state/AppState.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

namespace velnote {
namespace {

using WallTime = platform::Clock::WallTime;
using std::chrono::system_clock;

constexpr auto kDay = std::chrono::hours(24);

std::tm toLocal(WallTime date) {
    const std::time_t t = system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    return platform::localCalendarTime(t).value_or(std::tm{});
}

// The same calendar fields, a day beyond the month's end or the like carried over.
std::tm normalized(std::tm fields) {
    const std::time_t t = timegm(&fields);
    std::tm result{};
    gmtime_r(&t, &result);
    return result;
}

bool sameLocalTime(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// `local` read as standard time (isDst 0) or as daylight-saving time (1).
std::optional<WallTime> readAs(std::tm local, int isDst) {
    local.tm_isdst = isDst;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return system_clock::from_time_t(t);
}

// The moment the local clock first shows `local`. A time shown twice (the night the clock goes
// back) is its first showing; one never shown (the hour it skips) is the moment right after the
// gap, the later of its two readings. Left to choose (tm_isdst -1), mktime() answers either
// showing depending on its earlier calls, and a night's run could come twice.
std::optional<WallTime> fromLocal(const std::tm& local) {
    const std::tm wanted = normalized(local);
    std::optional<WallTime> first;
    std::optional<WallTime> latest;
    for (const int isDst : {0, 1}) {
        const auto date = readAs(local, isDst);
        if (!date)
            continue;
        latest = std::max(latest.value_or(*date), *date);
        if (sameLocalTime(toLocal(*date), wanted))
            first = std::min(first.value_or(*date), *date);
    }
    return first ? first : latest;
}

std::tm atHour(std::tm day, int hour) {
    day.tm_hour = hour;
    day.tm_min = 0;
    day.tm_sec = 0;
    return day;
}

// The run time at `hour` on the day `days` calendar days from `date` (or `fallback`).
WallTime onShiftedDay(WallTime date, int hour, int days, WallTime fallback) {
    auto shifted = toLocal(date);
    shifted.tm_mday += days;
    const auto shiftedDate = fromLocal(shifted);
    if (!shiftedDate)
        return fallback;
    return fromLocal(atHour(toLocal(*shiftedDate), hour)).value_or(*shiftedDate);
}

std::string describe(WallTime date) {
    const std::time_t t = system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// The first run time after `now` no run has had yet: a clock set back after a run shows that
// night's time once more.
WallTime nextUnrunTime(WallTime now, std::optional<WallTime> lastRun, int hour) {
    const WallTime next = NightlyBatchScheduler::nextRunTime(now, hour);
    const WallTime following = NightlyBatchScheduler::nextRunTime(next, hour);
    return lastRun && *lastRun >= next && *lastRun < following ? following : next;
}

} // namespace

NightlyBatchScheduler::NightlyBatchScheduler(BatchAction batchAction, Dependencies dependencies)
    : batchAction_(std::move(batchAction)), dependencies_(std::move(dependencies)) {
    auto& d = dependencies_;
    if (!d.settings)
        d.settings = &platform::SettingsStore::standard();
    if (!d.clock)
        d.clock = &platform::SystemClock::shared();
    if (!d.mainDispatcher)
        d.mainDispatcher = &platform::MainDispatcher::shared();
    if (!d.armTimer)
        d.armTimer = &platform::WallClockTimer::at;
    if (!d.observeWake) {
        d.observeWake = [main = d.mainDispatcher](std::function<void()> onWake) -> std::shared_ptr<void> {
            return std::make_shared<platform::SystemWakeObserver>(*main, std::move(onWake));
        };
    }
    if (!d.observeTimeZone) {
        d.observeTimeZone = [main =
                                 d.mainDispatcher](std::function<void()> onChange) -> std::shared_ptr<void> {
            if (!platform::TimeZoneObserver::followsSystemZone())
                return nullptr;
            return std::make_shared<platform::TimeZoneObserver>(*main, std::move(onChange));
        };
    }
    if (!d.setStatusMessage) {
        d.setStatusMessage = [](std::string text) { AppState::shared().setStatusMessage(std::move(text)); };
    }
}

NightlyBatchScheduler::~NightlyBatchScheduler() {
    *alive_ = false;
    batchTimer_.cancel();
    wakeRegistration_.reset();
    timeZoneRegistration_.reset();
}

void NightlyBatchScheduler::schedule() {
    const auto& log = VelnoteLogger::processing();
    batchTimer_.cancel();
    subscribe();
    UserDefaults defaults(*dependencies_.settings);
    if (!defaults.boolean(UserDefaultsKey::nightlyBatch)) {
        log.info("nightly batch disabled");
        return;
    }
    const auto now = dependencies_.clock->wallNow();
    const auto last = lastExecutedDate();
    if (last && *last < previousRunTime(now, hour())) {
        log.info("detected missed nightly batch, running immediately");
        startRun();
        return;
    }
    const auto next = nextUnrunTime(now, last, hour());
    try {
        batchTimer_ = dependencies_.armTimer(next, *dependencies_.mainDispatcher, [this] { timerFired(); });
    } catch (const std::system_error& e) {
        // Out of descriptors or threads: the next wake from sleep tries again.
        log.error("nightly batch not scheduled: {}", e.what());
        return;
    }
    dependencies_.setStatusMessage(L10n::localized("L10n.Recording.nightlyBatchScheduled",
                                                   "Nightly batch scheduled at %d:00",
                                                   {static_cast<std::int64_t>(hour())}));
    log.info("scheduled nightly batch at {}", describe(next));
}

void NightlyBatchScheduler::timerFired() {
    VelnoteLogger::processing().info("nightly batch timer fired");
    startRun();
}

void NightlyBatchScheduler::handleWake() {
    VelnoteLogger::processing().info("system woke up, rescheduling nightly batch");
    schedule();
}

void NightlyBatchScheduler::handleTimeZoneChange() {
    VelnoteLogger::processing().info("time zone changed, rescheduling nightly batch");
    schedule();
}

void NightlyBatchScheduler::subscribe() {
    if (subscribed_)
        return;
    subscribed_ = true;
    wakeRegistration_ = dependencies_.observeWake(whileAlive(&NightlyBatchScheduler::handleWake));
    timeZoneRegistration_ =
        dependencies_.observeTimeZone(whileAlive(&NightlyBatchScheduler::handleTimeZoneChange));
}

std::function<void()> NightlyBatchScheduler::whileAlive(void (NightlyBatchScheduler::*handler)()) {
    return [this, handler, alive = std::weak_ptr<bool>(alive_)] {
        if (auto a = alive.lock(); a && *a)
            (this->*handler)();
    };
}

WallTime NightlyBatchScheduler::nextRunTime(WallTime date, int hour) {
    if (const auto today = fromLocal(atHour(toLocal(date), hour)); today && *today > date)
        return *today;
    return onShiftedDay(date, hour, 1, date + kDay);
}

WallTime NightlyBatchScheduler::previousRunTime(WallTime date, int hour) {
    if (const auto today = fromLocal(atHour(toLocal(date), hour)); today && *today < date)
        return *today;
    return onShiftedDay(date, hour, -1, date - kDay);
}

int NightlyBatchScheduler::hour() const {
    const auto stored = UserDefaults(*dependencies_.settings).integer(UserDefaultsKey::nightlyBatchHour);
    return stored >= 0 && stored <= 23 ? static_cast<int>(stored) : kFallbackHour;
}

std::optional<WallTime> NightlyBatchScheduler::lastExecutedDate() const {
    const auto stored = UserDefaults(*dependencies_.settings).date(UserDefaultsKey::lastNightlyBatchDate);
    if (!stored)
        return std::nullopt;
    // The settings hold dates of any year.
    return platform::clampedWallTime(*stored);
}

void NightlyBatchScheduler::startRun() {
    const auto startedAt = std::chrono::floor<std::chrono::seconds>(dependencies_.clock->wallNow());
    UserDefaults(*dependencies_.settings)
        .set(UserDefaultsKey::lastNightlyBatchDate, platform::SettingsDate(startedAt));
    auto* main = dependencies_.mainDispatcher;
    main->post([this, main, alive = std::weak_ptr<bool>(alive_)] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        batchAction_([this, main, alive] {
            main->post([this, alive] {
                if (auto a = alive.lock(); a && *a)
                    schedule();
            });
        });
    });
}

} // namespace velnote
