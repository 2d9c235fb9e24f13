#include "speech/ondevice/SpeechModelMemory.h"

#include "engine/speech/models/ModelMemory.h"
#include "platform/process/AvailableMemory.h"
#include "session/VelnoteLogger.h"
#include "speech/ondevice/SpeechModelUnavailableError.h"

namespace velnote {

void requireMemoryToRun(const std::string& model, const std::filesystem::path& variantFolder, int windows,
                        const std::function<std::optional<std::uint64_t>()>& availableMemory) {
    const auto needed = vocalith::memoryToRun(variantFolder, windows);
    if (!needed)
        return;
    if (const auto shortfall = platform::memoryShortfall(*needed, availableMemory)) {
        VelnoteLogger::transcribe().notice(
            "speech model {} not loaded: it needs about {} MB, {} MB available", model,
            shortfall->neededBytes >> 20, shortfall->availableBytes >> 20);
        throw SpeechModelNeedsMoreMemoryError(model, shortfall->neededBytes, shortfall->availableBytes);
    }
}

} // namespace velnote
