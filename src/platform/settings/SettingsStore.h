#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Executor.h"
#include "platform/concurrency/ObserverToken.h"
#include "platform/concurrency/Timer.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/SettingsValue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velnote::platform {

class TimerScheduler;

// The user's settings: typed values under string keys, kept in a JSON file
// (see SettingsFile) and backed by a registration domain of defaults that is
// consulted for absent keys and never saved.
//
// Thread-safe. Every change is written to the file at once, atomically. A
// failed write keeps the values in memory and is logged once until a write
// succeeds; the values are written again by the next change, by a retry
// (kFirstRetry after the failure, then twice as long each time up to
// kLongestRetry), by flush() and by the destructor. Reads never touch the file.
class SettingsStore {
  public:
    using Observer = std::function<void(const std::string& key)>;
    // Unsubscribes when destroyed; may outlive the store.
    using ObserverToken = platform::ObserverToken;

    static constexpr Clock::Duration kFirstRetry = std::chrono::seconds(5);
    static constexpr Clock::Duration kLongestRetry = std::chrono::minutes(5);

    // Loads `file` now. A missing or corrupt file gives an empty store (see
    // SettingsFile::load). A failed write is retried on TimerScheduler::shared()
    // and ThreadPool::shared().
    explicit SettingsStore(std::filesystem::path file);
    // Retries a failed write with `timers` on `executor`; both must outlive the store.
    SettingsStore(std::filesystem::path file, TimerScheduler& timers, Executor& executor);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore();

    // The process-wide store at standardPath(), created on first use. Throws
    // NoHomeFolderError as standardPath does (and again at the next call).
    static SettingsStore& standard();
    // $XDG_CONFIG_HOME/Velnote/settings.json, else ~/.config/Velnote/settings.json
    // (an unset, empty or relative XDG_CONFIG_HOME is ignored). Throws
    // NoHomeFolderError when there is neither.
    static std::filesystem::path standardPath();

    // Adds `defaults` to the registration domain, replacing earlier defaults of
    // the same keys. Observers hear of keys whose read value changes.
    void registerDefaults(const SettingsDictionary& defaults);

    // The stored value, else the registered default, else std::nullopt; the
    // type is kept, so a bool can be told from the integer 1.
    std::optional<SettingsValue> object(std::string_view key) const;

    // Typed reads of object(key) with SettingsValue's coercions.
    // String, or a number's text; std::nullopt when absent or another type.
    std::optional<std::string> string(std::string_view key) const;
    // 0 when absent.
    std::int64_t integer(std::string_view key) const;
    // 0.0 when absent.
    double doubleValue(std::string_view key) const;
    // false when absent.
    bool boolean(std::string_view key) const;
    // The value only when it has that exact type; std::nullopt otherwise.
    std::optional<SettingsData> data(std::string_view key) const;
    std::optional<SettingsDate> date(std::string_view key) const;
    std::optional<SettingsArray> array(std::string_view key) const;
    std::optional<SettingsDictionary> dictionary(std::string_view key) const;

    // Stores `value` under `key`. Never fails: a write error is logged.
    void set(std::string_view key, SettingsValue value);
    // Removes the stored value; the registered default, if any, shows again.
    void remove(std::string_view key);
    // Removes the stored values of `keys` with one write of the file.
    void removeKeys(const std::vector<std::string>& keys);
    // The stored values (defaults left out) of the keys that start with `prefix`.
    SettingsDictionary storedValues(std::string_view prefix) const;

    // Writes what a failed write left unsaved, at once; true when the file holds
    // every change. For the end of the application.
    bool flush();

    // Calls `observer` with the key after each change of what object(key)
    // yields; storing an equal value calls nothing. Calls come on the thread
    // that made the change, after the store's locks are released, so an
    // observer may read and write the store. Destroying the token unsubscribes
    // and waits for the observer's calls running on other threads to finish.
    [[nodiscard]] ObserverToken observe(Observer observer);

  private:
    class Observers;
    struct Change {
        bool stored = false;  // the saved values changed
        bool visible = false; // what object(key) yields changed
    };

    SettingsStore(std::filesystem::path file, TimerScheduler* timers, Executor* executor);
    std::optional<SettingsValue> lookup(std::string_view key) const; // under mutex_
    template <class T> std::optional<T> typed(std::string_view key) const;
    void commit(const std::string& key, Change change);
    void persist();
    bool save();
    void saveFailed(const std::string& reason);
    void retry();

    mutable std::shared_mutex mutex_; // guards the three members below
    SettingsDictionary values_;
    SettingsDictionary registered_;
    std::uint64_t generation_ = 0; // bumped by every change of values_

    std::mutex writeMutex_; // guards the members below up to observers_; taken before mutex_
    SettingsFile file_;
    std::uint64_t savedGeneration_ = 0;
    bool failing_ = false;      // the last write failed
    bool retryPending_ = false; // retry_ will fire
    bool closing_ = false;      // destroyed: no more retries
    Clock::Duration retryDelay_ = kFirstRetry;
    TimerScheduler* timers_; // nullptr: the shared ones, taken at the first retry
    Executor* retryExecutor_;

    std::shared_ptr<Observers> observers_;
    Timer retry_; // last: cancelled before the members its callback uses go
};

} // namespace velnote::platform
