#include "processing/sessions/NightlyBatchScheduler.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/json/IsoDate.h"
#include "session/l10n/L10n.h"
#include "support/TempDir.h"

#include <cerrno>
#include <ctime>
#include <gtest/gtest.h>
#include <system_error>

namespace velnote {
namespace {

using WallTime = platform::Clock::WallTime;

WallTime at(const std::string& iso) {
    return *platform::parseIsoDate(iso);
}

std::string iso(WallTime time) {
    return platform::formatIsoDate(std::chrono::floor<std::chrono::seconds>(time));
}

// Daylight-saving rules are those of Berlin for every test here.
class BerlinTime : public ::testing::Test {
  protected:
    BerlinTime() { ::tzset(); }
    ~BerlinTime() override { ::tzset(); }
    testing::ScopedEnv tz{"TZ", "Europe/Berlin"};
};

using NightlyRunTimeTest = BerlinTime;

TEST_F(NightlyRunTimeTest, NextAndPreviousFollowTheLocalCalendarAcrossDaylightSaving) {
    struct Case {
        const char* now;
        int hour;
        const char* next;
        const char* previous;
    } cases[] = {
        // Winter: 02:00 CET is 01:00Z.
        {"2025-01-15T00:30:00Z", 2, "2025-01-15T01:00:00Z", "2025-01-14T01:00:00Z"},
        {"2025-01-15T01:00:00Z", 2, "2025-01-16T01:00:00Z", "2025-01-14T01:00:00Z"}, // exactly 02:00
        // Spring forward on 30 March: 03:00 CEST follows 01:59 CET, so the run is 23 h after the last.
        {"2025-03-29T11:00:00Z", 3, "2025-03-30T01:00:00Z", "2025-03-29T02:00:00Z"},
        {"2025-03-30T10:00:00Z", 2, "2025-03-31T00:00:00Z", "2025-03-30T01:00:00Z"},
        // Fall back on 26 October: 09:00 CET is 25 h after 09:00 CEST the day before.
        {"2025-10-25T10:00:00Z", 9, "2025-10-26T08:00:00Z", "2025-10-25T07:00:00Z"},
        {"2025-10-26T12:00:00Z", 23, "2025-10-26T22:00:00Z", "2025-10-25T21:00:00Z"},
        // 02:00 comes twice that night (00:00Z CEST, then 01:00Z CET): the first is the run, the
        // second none, whatever the calendar was asked before.
        {"2025-10-25T12:00:00Z", 2, "2025-10-26T00:00:00Z", "2025-10-25T00:00:00Z"},
        {"2025-10-26T00:00:05Z", 2, "2025-10-27T01:00:00Z", "2025-10-26T00:00:00Z"},
        {"2025-10-26T01:30:00Z", 2, "2025-10-27T01:00:00Z", "2025-10-26T00:00:00Z"},
        {"2025-01-15T00:30:00Z", 2, "2025-01-15T01:00:00Z", "2025-01-14T01:00:00Z"},
        {"2025-10-26T00:00:05Z", 2, "2025-10-27T01:00:00Z", "2025-10-26T00:00:00Z"},
        {"2025-07-15T12:00:00Z", 2, "2025-07-16T00:00:00Z", "2025-07-15T00:00:00Z"},
        {"2025-10-26T01:30:00Z", 2, "2025-10-27T01:00:00Z", "2025-10-26T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso(NightlyBatchScheduler::nextRunTime(at(c.now), c.hour)), c.next) << c.now;
        EXPECT_EQ(iso(NightlyBatchScheduler::previousRunTime(at(c.now), c.hour)), c.previous) << c.now;
    }
}

// The desktop moved from Berlin to New York while the application ran: nothing has read the zone
// again yet, and the night before is New York's.
TEST_F(NightlyRunTimeTest, AZoneChangedWhileRunningCountsAtOnce) {
    const std::time_t epoch = 0;
    std::tm primed{};
    ::localtime_r(&epoch, &primed);
    testing::ScopedEnv newYork{"TZ", "America/New_York"};
    const WallTime now = at("2025-01-15T23:30:00Z"); // 18:30 in New York, past midnight in Berlin
    EXPECT_EQ(iso(NightlyBatchScheduler::previousRunTime(now, 2)), "2025-01-15T07:00:00Z");
    EXPECT_EQ(iso(NightlyBatchScheduler::nextRunTime(now, 2)), "2025-01-16T07:00:00Z");
}

class NightlyBatchSchedulerTest : public BerlinTime {
  protected:
    struct FakeTimer final : platform::Timer::Control {
        void cancel() override { active = false; }
        bool isActive() const override { return active; }
        bool active = true;
    };

    NightlyBatchSchedulerTest() : settings(temp / "settings.json") {
        NightlyBatchScheduler::Dependencies deps;
        deps.settings = &settings;
        deps.clock = &clock;
        deps.mainDispatcher = &main;
        deps.armTimer = [this](WallTime due, platform::Executor&, platform::Job fired) {
            if (timerRefused)
                throw std::system_error(EMFILE, std::generic_category(), "timerfd_create");
            armed.push_back(iso(due));
            lastTimer = std::make_shared<FakeTimer>();
            fire = std::move(fired);
            return platform::Timer(lastTimer);
        };
        deps.observeWake = [this](std::function<void()> onWake) -> std::shared_ptr<void> {
            wake = std::move(onWake);
            return std::make_shared<int>(0);
        };
        deps.observeTimeZone = [this](std::function<void()> onChange) -> std::shared_ptr<void> {
            zoneChanged = std::move(onChange);
            return std::make_shared<int>(0);
        };
        deps.setStatusMessage = [this](std::string text) { status = std::move(text); };
        scheduler.emplace(
            [this](std::function<void()> finished) {
                ++runs;
                finishRun = std::move(finished);
            },
            deps);
        settings.set("nightlyBatch", true);
        settings.set("nightlyBatchHour", 2);
    }

    struct SettableClock final : platform::Clock {
        SteadyTime now() const override { return {}; }
        WallTime wallNow() const override { return wall; }
        WallTime wall = at("2025-01-15T08:00:00Z"); // 09:00 CET
    };

    void setNow(const char* isoTime) { clock.wall = at(isoTime); }
    std::string lastRun() const { return iso(*settings.date("lastNightlyBatchDate")); }

    testing::TempDir temp;
    platform::SettingsStore settings;
    SettableClock clock;
    platform::MainDispatcher main;
    std::vector<std::string> armed;
    std::shared_ptr<FakeTimer> lastTimer;
    platform::Job fire;
    std::function<void()> wake;
    std::function<void()> zoneChanged;
    std::function<void()> finishRun;
    std::string status;
    int runs = 0;
    bool timerRefused = false;
    std::optional<NightlyBatchScheduler> scheduler;
};

TEST_F(NightlyBatchSchedulerTest, MissedRunStartsAtOnceThenArmsForTheNextNight) {
    settings.set("lastNightlyBatchDate",
                 platform::SettingsDate(*platform::parseIsoDate("2025-01-14T01:00:00Z")));
    scheduler->schedule();
    EXPECT_TRUE(armed.empty());
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(lastRun(), "2025-01-15T08:00:00Z"); // stored before the work starts

    main.runPending();
    ASSERT_EQ(runs, 1);
    finishRun();
    main.runPending();
    EXPECT_EQ(armed, std::vector<std::string>{"2025-01-16T01:00:00Z"});
    EXPECT_EQ(status, L10n::localized("L10n.Recording.nightlyBatchScheduled", "", {std::int64_t{2}}));
    EXPECT_EQ(runs, 1);
}

TEST_F(NightlyBatchSchedulerTest, RecentOrMissingLastRunOnlyArmsTheTimer) {
    setNow("2025-01-15T00:30:00Z"); // 01:30 CET, last run yesterday 02:00
    settings.set("lastNightlyBatchDate",
                 platform::SettingsDate(*platform::parseIsoDate("2025-01-14T01:00:00Z")));
    scheduler->schedule();
    settings.remove("lastNightlyBatchDate");
    setNow("2025-01-15T12:00:00Z");
    scheduler->schedule();
    main.runPending();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(armed, (std::vector<std::string>{"2025-01-15T01:00:00Z", "2025-01-16T01:00:00Z"}));
}

// A last run stored in a year the wall clock cannot hold (the settings file was edited or damaged)
// still counts as long ago or yet to come, not as whatever time its overflow lands on.
TEST_F(NightlyBatchSchedulerTest, LastRunBeyondTheClocksYearsKeepsItsPlace) {
    const struct {
        const char* lastRun;
        int runs;
    } cases[] = {{"9999-12-31T23:59:59Z", 0}, {"0001-01-01T00:00:00Z", 1}};
    for (const auto& c : cases) {
        runs = 0;
        settings.set("lastNightlyBatchDate", platform::SettingsDate(*platform::parseIsoDate(c.lastRun)));
        scheduler->schedule();
        main.runPending();
        EXPECT_EQ(runs, c.runs) << c.lastRun;
    }
}

TEST_F(NightlyBatchSchedulerTest, HourOutsideTheDayMeansTwoAndAbsentMeansMidnight) {
    for (std::int64_t hour : {24, 99, -1}) {
        settings.set("nightlyBatchHour", hour);
        scheduler->schedule();
        EXPECT_EQ(armed.back(), "2025-01-16T01:00:00Z") << hour;
        EXPECT_EQ(status, "Nightly batch scheduled at 2:00");
    }
    settings.remove("nightlyBatchHour");
    scheduler->schedule();
    EXPECT_EQ(armed.back(), "2025-01-15T23:00:00Z");
    EXPECT_EQ(status, "Nightly batch scheduled at 0:00");
}

TEST_F(NightlyBatchSchedulerTest, HourMovedEarlierAfterALateRunCatchesUp) {
    settings.set("nightlyBatchHour", 23);
    settings.set("lastNightlyBatchDate",
                 platform::SettingsDate(*platform::parseIsoDate("2025-01-14T22:00:00Z")));
    scheduler->schedule();
    EXPECT_EQ(runs + static_cast<int>(armed.size()), 1); // armed for 23:00 tonight
    settings.set("nightlyBatchHour", 2);
    scheduler->schedule(); // the settings notification
    main.runPending();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(lastTimer->isActive());
}

TEST_F(NightlyBatchSchedulerTest, DisablingCancelsTheTimerAndKeepsTheStatusLine) {
    scheduler->schedule();
    const auto shown = status;
    settings.set("nightlyBatch", false);
    scheduler->schedule();
    EXPECT_FALSE(lastTimer->isActive());
    EXPECT_EQ(status, shown);
    EXPECT_EQ(armed.size(), 1u);
}

TEST_F(NightlyBatchSchedulerTest, TimerAndWakeEachStartOneRun) {
    scheduler->schedule();
    ASSERT_TRUE(wake); // subscribed on the first schedule()
    setNow("2025-01-16T01:00:00Z");
    fire();
    main.runPending();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(lastRun(), "2025-01-16T01:00:00Z");
    finishRun();
    main.runPending();
    EXPECT_EQ(armed.back(), "2025-01-17T01:00:00Z");

    // Asleep through the next night: the wake catches up once.
    setNow("2025-01-17T07:00:00Z");
    wake();
    wake();
    main.runPending();
    EXPECT_EQ(runs, 2);
}

// The user flew from Berlin after the run at 02:00 there (01:00Z); it is now 08:00Z. East, the
// night is yet to come; west, it has just passed unrun.
TEST_F(NightlyBatchSchedulerTest, AChangeOfTimeZoneReschedulesForTheNewZonesHour) {
    const struct {
        const char* zone;
        const char* armed; // empty: the run starts at once
    } cases[] = {{"Asia/Tokyo", "2025-01-15T17:00:00Z"}, {"America/New_York", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        runs = 0;
        settings.set("lastNightlyBatchDate",
                     platform::SettingsDate(*platform::parseIsoDate("2025-01-15T01:00:00Z")));
        scheduler->schedule();
        ASSERT_EQ(armed.back(), "2025-01-16T01:00:00Z");
        ASSERT_TRUE(zoneChanged);

        testing::ScopedEnv moved{"TZ", c.zone};
        zoneChanged();
        main.runPending();
        if (*c.armed) {
            EXPECT_EQ(armed.back(), c.armed);
            EXPECT_EQ(runs, 0);
        } else {
            EXPECT_FALSE(lastTimer->isActive());
            EXPECT_EQ(runs, 1);
        }
    }
}

// A timer the system refuses (no descriptor or thread left) after a run or a wake leaves the batch
// unscheduled until the next wake, not the application ended by the job that asked for it.
TEST_F(NightlyBatchSchedulerTest, ATimerTheSystemRefusesLeavesTheNextWakeToScheduleAgain) {
    scheduler->schedule();
    setNow("2025-01-16T01:00:00Z");
    fire();
    main.runPending();
    timerRefused = true;
    finishRun();
    EXPECT_NO_THROW(main.runPending());
    EXPECT_EQ(armed, std::vector<std::string>{"2025-01-16T01:00:00Z"});

    timerRefused = false;
    wake();
    EXPECT_EQ(armed.back(), "2025-01-17T01:00:00Z");
}

// The clock set back across the night's time after its run (a fast clock corrected by the network,
// a manual change) does not bring that night's run round again.
TEST_F(NightlyBatchSchedulerTest, AClockSetBackAfterTheRunDoesNotRunItAgain) {
    scheduler->schedule();
    setNow("2025-01-16T01:00:00Z");
    fire();
    main.runPending();
    setNow("2025-01-16T00:59:00Z");
    finishRun();
    main.runPending();
    wake();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(armed, (std::vector<std::string>{"2025-01-16T01:00:00Z", "2025-01-17T01:00:00Z",
                                               "2025-01-17T01:00:00Z"}));

    // A run dated far ahead by a clock set wrong holds back no later night.
    settings.set("lastNightlyBatchDate",
                 platform::SettingsDate(*platform::parseIsoDate("2026-06-01T00:00:00Z")));
    scheduler->schedule();
    EXPECT_EQ(armed.back(), "2025-01-16T01:00:00Z");
}

} // namespace
} // namespace velnote
