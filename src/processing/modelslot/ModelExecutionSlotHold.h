#pragma once

#include "processing/modelslot/ModelExecutionScheduler.h"
#include "processing/modelslot/ModelExecutionSlotToken.h"

#include <stop_token>
#include <utility>

namespace velnote {

// The on-device model slot, held for one scope: waits for it on construction (the scheduler's
// failures pass through) and gives it back on every way out. The release is waited for, so nothing of
// the holder's is left running on the scheduler once its scope has ended (not even at process exit).
class ModelExecutionSlotHold {
  public:
    ModelExecutionSlotHold(ModelExecutionScheduler& scheduler, ModelExecutionPriority priority,
                           std::stop_token stop = {})
        : ModelExecutionSlotHold(scheduler, scheduler.reserveSlot(priority, std::move(stop)).get()) {}
    // Takes over a slot already granted.
    ModelExecutionSlotHold(ModelExecutionScheduler& scheduler, ModelExecutionSlotToken token)
        : scheduler_(scheduler), token_(std::move(token)) {}
    ~ModelExecutionSlotHold() { scheduler_.releaseSlot(token_).wait(); }
    ModelExecutionSlotHold(const ModelExecutionSlotHold&) = delete;
    ModelExecutionSlotHold& operator=(const ModelExecutionSlotHold&) = delete;

    // Requested once a request of a higher priority waits for the slot.
    std::stop_token yieldRequested() const { return token_.yieldRequested; }

  private:
    ModelExecutionScheduler& scheduler_;
    ModelExecutionSlotToken token_;
};

} // namespace velnote
