#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

namespace velnote::platform {

// Makes items 0, 1, 2, … on worker threads ahead of one consumer that takes them in that order,
// with at most `ahead` items made or being made and not yet taken, so their memory stays bounded.
// An item no worker has started yet when it is asked for is made by the consumer itself: with no
// workers every item is made in take(). An item's error is thrown by its take().
template <class T> class InOrderAhead {
  public:
    InOrderAhead(std::size_t count, std::size_t workers, std::size_t ahead,
                 std::function<T(std::size_t)> make)
        : count_(count), ahead_(std::max<std::size_t>(ahead, 1)), make_(std::move(make)) {
        for (std::size_t k = 0; k < std::min(workers, count); ++k)
            workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
    }
    ~InOrderAhead() {
        for (auto& worker : workers_)
            worker.request_stop();
    }
    InOrderAhead(const InOrderAhead&) = delete;
    InOrderAhead& operator=(const InOrderAhead&) = delete;

    // Item `index`, which must be the one after the last taken.
    T take(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (index != taken_ || index >= count_)
            throw std::logic_error("InOrderAhead: items are taken once each, in order");
        ++taken_;
        changed_.notify_all();
        if (next_ == index) {
            ++next_;
            lock.unlock();
            return make_(index);
        }
        changed_.wait(lock, [&] { return made_.contains(index); });
        Made made = std::move(made_.at(index));
        made_.erase(index);
        lock.unlock();
        if (made.error)
            std::rethrow_exception(made.error);
        return std::move(*made.item);
    }

  private:
    struct Made {
        std::optional<T> item;
        std::exception_ptr error;
    };

    void work(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        const auto due = [&] { return next_ < count_ && next_ < taken_ + ahead_; };
        while (changed_.wait(lock, stop, due) && !stop.stop_requested()) {
            const std::size_t index = next_++;
            lock.unlock();
            Made made;
            try {
                made.item.emplace(make_(index));
            } catch (...) {
                made.error = std::current_exception();
            }
            lock.lock();
            made_.emplace(index, std::move(made));
            changed_.notify_all();
        }
    }

    const std::size_t count_;
    const std::size_t ahead_;
    const std::function<T(std::size_t)> make_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t next_ = 0;  // the first item no one has started
    std::size_t taken_ = 0; // items taken so far
    std::map<std::size_t, Made> made_;
    std::vector<std::jthread> workers_; // last: joined before the rest goes
};

} // namespace velnote::platform
