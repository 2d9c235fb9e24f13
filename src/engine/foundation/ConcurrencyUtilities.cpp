#include "engine/foundation/ConcurrencyUtilities.h"

#include "platform/concurrency/UsableProcessors.h"

namespace basalith {

int ConcurrencyUtilities::activeProcessorCount() {
    return velnote::platform::usableProcessorCount();
}

} // namespace basalith
