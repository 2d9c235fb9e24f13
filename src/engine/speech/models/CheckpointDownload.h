#pragma once

#include "engine/foundation/DownloadProgress.h"
#include "engine/foundation/HubClient.h"
#include "engine/speech/models/PublishedCheckpoints.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace vocalith {

// The branch of a model repository the engine reads.
inline constexpr const char* kRevision = "main";

// True for a variant folder the engine can load as it stands: its three required models are
// there and no download is unfinished below it.
bool isCompleteVariantFolder(const std::filesystem::path& folder);

// Fetches the checkpoint through `client` into the hub cache of its repository, converts it into
// `destination` and removes the download: the checkpoint's files it fetched or continued, and the
// folders they leave empty. A copy of the checkpoint that stood whole in the cache before (no
// download of it unfinished there) and every other file in the cache stay. Order: the listing, the small
// files, the checks of config.json (plausible sizes that agree with the weights' size) and of the free space
// (the rest of the download plus the converted folder), the weights, the conversion. Progress: the client's
// reports (stage downloading), then the conversion's (stage converting, in tensors).
//
// A failed or stopped transfer leaves what arrived in the hub cache, and the next call continues
// it; any other failure removes the download again. The conversion writes `destination` whole or
// not at all; the hidden folders that a conversion killed mid-way left beside it are removed first.
// Throws WhisperError::modelsUnavailable saying why (a checkpoint that lacks a file,
// has implausible sizes, does not fit on the disk or cannot be converted), or HubError from the
// transfer, the cancelled kind also for a stopped conversion.
std::filesystem::path downloadAndConvert(const basalith::HubClient& client,
                                         const PublishedCheckpoint& checkpoint,
                                         const std::filesystem::path& destination,
                                         const basalith::ProgressCallback& progress,
                                         const std::stop_token& stop);

} // namespace vocalith
