#pragma once

#include "speech/ondevice/SpeechEngine.h"

namespace velnote {

// Builds the on-device speech engine for a configuration.
SpeechEngineFactory vocalithEngineFactory();

// Obtains the configuration's model variant the way the engine's construction would
// (Vocalith::download with the configuration's hub settings), with progress and a stop.
SpeechModelFetcher vocalithModelFetcher();

} // namespace velnote
