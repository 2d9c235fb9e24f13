#include "processing/modelslot/ModelExecutionScheduler.h"

#include "platform/concurrency/CancellationError.h"
#include "processing/modelslot/ModelExecutionSchedulerError.h"
#include "session/VelnoteLogger.h"

#include <algorithm>

namespace velnote {

namespace {

const platform::Logger& log() {
    return VelnoteLogger::performance();
}

} // namespace

ModelExecutionScheduler::ModelExecutionScheduler(const platform::Clock& clock) : clock_(clock) {}

ModelExecutionScheduler::~ModelExecutionScheduler() {
    // The stop callbacks post to executor_: drop them while it still runs.
    executor_.submit([this] { pendingRequests_.clear(); }).get();
}

ModelExecutionScheduler& ModelExecutionScheduler::shared() {
    static auto* scheduler = new ModelExecutionScheduler();
    return *scheduler;
}

std::future<ModelExecutionSlotToken> ModelExecutionScheduler::reserveSlot(ModelExecutionPriority priority,
                                                                          std::stop_token stop) {
    return request(priority, std::move(stop), false);
}

std::future<ModelExecutionSlotToken>
ModelExecutionScheduler::reserveSlotUnlessOutranked(ModelExecutionPriority priority, std::stop_token stop) {
    return request(priority, std::move(stop), true);
}

std::future<ModelExecutionSlotToken> ModelExecutionScheduler::request(ModelExecutionPriority priority,
                                                                      std::stop_token stop,
                                                                      bool unlessOutranked) {
    auto promise = std::make_shared<std::promise<ModelExecutionSlotToken>>();
    auto future = promise->get_future();
    executor_.post([this, priority, stop = std::move(stop), unlessOutranked, promise] {
        reserve(priority, stop, unlessOutranked, promise);
    });
    return future;
}

std::future<void> ModelExecutionScheduler::releaseSlot(const ModelExecutionSlotToken& token) {
    return executor_.submit([this, token] { release(token); });
}

void ModelExecutionScheduler::grant(ModelExecutionSlotToken token, ModelExecutionPriority priority,
                                    std::promise<ModelExecutionSlotToken>& promise) {
    ActiveSlot slot{std::move(token), priority, clock_.now(), {}};
    slot.token.yieldRequested = slot.yield.get_token();
    activeSlots_.push_back(slot);
    promise.set_value(slot.token);
}

bool ModelExecutionScheduler::isOutranked(ModelExecutionPriority priority) const {
    const auto higher = [priority](const auto& other) { return other.priority > priority; };
    return std::any_of(activeSlots_.begin(), activeSlots_.end(), higher) ||
           std::any_of(pendingRequests_.begin(), pendingRequests_.end(), higher);
}

void ModelExecutionScheduler::reserve(ModelExecutionPriority priority, const std::stop_token& stop,
                                      bool unlessOutranked,
                                      const std::shared_ptr<std::promise<ModelExecutionSlotToken>>& promise) {
    if (activeSlots_.size() < maxConcurrentTasks) {
        // Told before the grant: its caller may look at the log as soon as it holds the slot.
        log().debug("model scheduler reserved slot priority={} active={}", name(priority),
                    activeSlots_.size() + 1);
        grant({platform::Uuid::random(), {}}, priority, *promise);
        return;
    }
    if (unlessOutranked && isOutranked(priority)) {
        log().debug("model scheduler gave up an outranked request priority={}", name(priority));
        promise->set_exception(std::make_exception_ptr(platform::CancellationError()));
        return;
    }
    if (!shouldQueue(priority)) {
        log().error("model scheduler dropped low-priority request priority={} pending={}", name(priority),
                    pendingRequests_.size());
        promise->set_exception(std::make_exception_ptr(
            ModelExecutionSchedulerError(ModelExecutionSchedulerError::Kind::droppedLowPriorityTask)));
        return;
    }
    const ModelExecutionSlotToken token{platform::Uuid::random(), {}};
    PendingRequest request{token, priority, clock_.now(), promise, unlessOutranked, nullptr};
    // A stop already requested runs this at once; the cancellation job then follows this one.
    request.onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop,
        std::function<void()>([this, id = token.id] { executor_.post([this, id] { cancelRequest(id); }); }));
    pendingRequests_.push_back(std::move(request));
    std::stable_sort(pendingRequests_.begin(), pendingRequests_.end(),
                     [](const PendingRequest& a, const PendingRequest& b) {
                         if (a.priority != b.priority)
                             return a.priority > b.priority;
                         return a.createdAt < b.createdAt;
                     });
    log().debug("model scheduler queued request priority={} pending={}", name(priority),
                pendingRequests_.size());
    applyRanks();
}

void ModelExecutionScheduler::applyRanks() {
    for (auto it = pendingRequests_.begin(); it != pendingRequests_.end();) {
        if (it->unlessOutranked && isOutranked(it->priority)) {
            it->promise->set_exception(std::make_exception_ptr(platform::CancellationError()));
            log().debug("model scheduler gave up an outranked request priority={}", name(it->priority));
            it = pendingRequests_.erase(it);
        } else {
            ++it;
        }
    }
    if (pendingRequests_.empty())
        return;
    for (ActiveSlot& slot : activeSlots_) {
        if (slot.priority < pendingRequests_.front().priority && !slot.yield.stop_requested()) {
            log().debug("model scheduler asks priority={} to give way to priority={}", name(slot.priority),
                        name(pendingRequests_.front().priority));
            slot.yield.request_stop();
        }
    }
}

bool ModelExecutionScheduler::shouldQueue(ModelExecutionPriority priority) const {
    if (!isLowAdmissionClass(priority))
        return true;
    if (pendingRequests_.size() >= maxPendingRequests)
        return false;
    const auto low = std::count_if(pendingRequests_.begin(), pendingRequests_.end(),
                                   [](const PendingRequest& r) { return isLowAdmissionClass(r.priority); });
    return static_cast<std::size_t>(low) < lowPriorityPendingLimit;
}

void ModelExecutionScheduler::schedulePendingRequests() {
    while (activeSlots_.size() < maxConcurrentTasks && !pendingRequests_.empty()) {
        PendingRequest next = std::move(pendingRequests_.front());
        pendingRequests_.erase(pendingRequests_.begin());
        log().debug("model scheduler promoting queued request priority={} pending={}", name(next.priority),
                    pendingRequests_.size());
        grant(next.token, next.priority, *next.promise);
    }
    applyRanks();
}

void ModelExecutionScheduler::cancelRequest(const platform::Uuid& id) {
    const auto found = std::find_if(pendingRequests_.begin(), pendingRequests_.end(),
                                    [&](const PendingRequest& r) { return r.token.id == id; });
    // Already granted or already cancelled.
    if (found == pendingRequests_.end())
        return;
    PendingRequest request = std::move(*found);
    pendingRequests_.erase(found);
    request.promise->set_exception(std::make_exception_ptr(platform::CancellationError()));
    log().debug("model scheduler cancelled queued request priority={}", name(request.priority));
}

void ModelExecutionScheduler::release(const ModelExecutionSlotToken& token) {
    std::erase_if(activeSlots_, [&](const ActiveSlot& slot) { return slot.token.id == token.id; });
    log().debug("model scheduler released slot token={} active={}", token.id.toString(), activeSlots_.size());
    schedulePendingRequests();
}

} // namespace velnote
