#pragma once

#include "platform/concurrency/Executor.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velnote::platform {

// Work on another thread whose caller may stop waiting for it: a call into a library that cannot
// be interrupted at once (a recogniser in its layout pass, a window server that stalls) must not
// hold the caller past its stop or its time limit. The work gets a stop token that is requested
// when the caller gives up or drops the handle; it carries on until it notices, and its result is
// then dropped. The work must own (by value or shared) everything it touches.
template <class T> class AbandonableWork {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    template <class F> static AbandonableWork start(Executor& executor, F work) {
        AbandonableWork handle;
        auto run = std::make_shared<Run<F>>(handle.state_, std::move(work));
        executor.post([run] { (*run)(); });
        return handle;
    }

    AbandonableWork(AbandonableWork&&) noexcept = default;
    AbandonableWork& operator=(AbandonableWork&&) noexcept = default;
    ~AbandonableWork() {
        if (state_)
            state_->stop.request_stop();
    }

    // The work's result once it ends, rethrowing what it threw (std::future_error broken_promise
    // when the executor dropped it unrun); none when `stop` is requested or
    // `deadline` passes first (the work is then told to stop). Once only.
    std::optional<T> wait(const std::stop_token& stop, std::optional<SteadyTime> deadline = std::nullopt) {
        std::unique_lock lock(state_->mutex);
        const auto finished = [this] { return state_->finished; };
        const bool ended = deadline ? state_->done.wait_until(lock, stop, *deadline, finished)
                                    : state_->done.wait(lock, stop, finished);
        if (!ended) {
            state_->stop.request_stop();
            return std::nullopt;
        }
        if (state_->failure)
            std::rethrow_exception(state_->failure);
        return std::move(state_->value);
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable_any done;
        std::stop_source stop;
        // Under mutex:
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr failure;
    };

    static void finish(State& state, std::optional<T> value, std::exception_ptr failure) {
        std::lock_guard lock(state.mutex);
        state.value = std::move(value);
        state.failure = failure;
        state.finished = true;
        state.done.notify_all();
    }

    // The posted job. An executor that goes away drops its queued jobs unrun: the work then ends
    // as broken_promise, so a waiter without a deadline is not left waiting for ever.
    template <class F> class Run {
      public:
        Run(std::shared_ptr<State> state, F work) : state_(std::move(state)), work_(std::move(work)) {}
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        ~Run() {
            if (!ran_)
                finish(*state_, std::nullopt,
                       std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
        }

        void operator()() {
            ran_ = true;
            std::optional<T> value;
            std::exception_ptr failure;
            try {
                value.emplace(work_(state_->stop.get_token()));
            } catch (...) {
                failure = std::current_exception();
            }
            finish(*state_, std::move(value), failure);
        }

      private:
        std::shared_ptr<State> state_;
        F work_;
        bool ran_ = false;
    };

    AbandonableWork() = default;

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace velnote::platform
