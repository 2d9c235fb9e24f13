#include "engine/speech/transcription/WindowTurns.h"

#include <algorithm>

namespace vocalith {

bool WindowTurns::enter(int limit, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    const auto free = [&] { return running_ < std::max(limit, 1); };
    if (!free()) {
        ++waiting_;
        const bool freed = freed_.wait(lock, stop, free);
        --waiting_;
        if (!freed) {
            lock.unlock();
            freed_.notify_all();
            return false;
        }
    }
    ++running_;
    return true;
}

bool WindowTurns::enterWhenFree(int limit, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!freed_.wait(lock, stop, [&] { return waiting_ == 0 && running_ < std::max(limit, 1); }))
        return false;
    ++running_;
    return true;
}

void WindowTurns::leave() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    freed_.notify_all();
}

int WindowTurns::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

} // namespace vocalith
