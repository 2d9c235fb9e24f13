#pragma once

#include "processing/modelslot/ModelExecutionScheduler.h"
#include "processing/modelslot/ModelExecutionSlotToken.h"

namespace velnote {

// Gives a granted slot back on every way out; the release runs on the scheduler, not here.
class ModelExecutionSlotHold {
  public:
    ModelExecutionSlotHold(ModelExecutionScheduler& scheduler, ModelExecutionSlotToken token)
        : scheduler_(scheduler), token_(token) {}
    ~ModelExecutionSlotHold() { (void)scheduler_.releaseSlot(token_); }
    ModelExecutionSlotHold(const ModelExecutionSlotHold&) = delete;
    ModelExecutionSlotHold& operator=(const ModelExecutionSlotHold&) = delete;

  private:
    ModelExecutionScheduler& scheduler_;
    ModelExecutionSlotToken token_;
};

} // namespace velnote
