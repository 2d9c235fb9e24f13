#pragma once

#include "platform/json/Json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith {

// A speech model whose published checkpoint the engine fetches and converts into a variant folder
// of its own runtime.
struct PublishedCheckpoint {
    std::string variant;         // "base", "tiny.en", "large-v3"
    std::string repo;            // the hub repository of the checkpoint, "openai/whisper-base"
    std::int64_t downloadBytes;  // what the checkpoint's files take, about; the listing has the exact sizes
    std::int64_t convertedBytes; // the variant folder made from it, about (checkpointSizes of its config)

    // "openai_whisper-<variant>": the variant folder it becomes.
    std::string folderName() const;
};

// Every model obtainable from a published checkpoint, smallest first.
const std::vector<PublishedCheckpoint>& publishedCheckpoints();

// The entry for a variant name, given bare ("base") or as its folder name ("openai_whisper-base");
// null when the variant has no published checkpoint.
const PublishedCheckpoint* findPublishedCheckpoint(std::string_view variant);

// The files of a checkpoint repository that the conversion reads; the first three must be there.
const std::vector<std::string>& checkpointFileNames();

// What a checkpoint's "config.json" says it holds.
struct CheckpointSizes {
    std::int64_t parameters = 0;     // weights in all, about
    std::int64_t convertedBytes = 0; // the variant folder made from it, about
};

// The sizes a "config.json" describes. Throws WhisperError::modelsUnavailable when a size is
// missing, not a whole number, or beyond any model ("absurd"), so that nothing is fetched for it.
CheckpointSizes checkpointSizes(const velnote::platform::Json& config);

} // namespace vocalith
