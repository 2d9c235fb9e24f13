#pragma once

#include "processing/modelslot/ModelExecutionScheduler.h"

namespace velnote {

// A granted slot, given back when the hold goes (on every way out of the caller's scope).
class ModelExecutionSlotHold {
  public:
    ModelExecutionSlotHold(ModelExecutionScheduler& scheduler, ModelExecutionSlotToken token)
        : scheduler_(scheduler), token_(std::move(token)) {}
    ~ModelExecutionSlotHold() { scheduler_.releaseSlot(token_); }
    ModelExecutionSlotHold(const ModelExecutionSlotHold&) = delete;
    ModelExecutionSlotHold& operator=(const ModelExecutionSlotHold&) = delete;

  private:
    ModelExecutionScheduler& scheduler_;
    ModelExecutionSlotToken token_;
};

} // namespace velnote
