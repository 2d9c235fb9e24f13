#include "processing/modelslot/ModelExecutionSchedulerError.h"

#include "session/l10n/L10n.h"

namespace velnote {

namespace {

std::string describe(ModelExecutionSchedulerError::Kind kind) {
    switch (kind) {
    case ModelExecutionSchedulerError::Kind::droppedLowPriorityTask:
        break;
    }
    return L10n::localized("L10n.ModelSlotError.droppedLowPriorityTask",
                           "The model queue was overloaded, so a low-priority task was dropped.");
}

} // namespace

ModelExecutionSchedulerError::ModelExecutionSchedulerError(Kind kind)
    : std::runtime_error(describe(kind)), kind_(kind) {}

} // namespace velnote
