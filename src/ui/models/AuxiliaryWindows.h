#pragma once

#include "shell/ShellWindows.h"

#include <functional>

namespace velnote {

// Fills the shell's slots of the model management, hallucination filter, user dictionary and
// About windows. Each controller is made on its window's first show(), so a window never opened reads
// nothing from disk. `speakerModelsOnDisk` tells the model window whether speaker labelling has its
// models. Main thread, once at launch.
void installAuxiliaryWindows(ShellWindows& windows, std::function<bool()> speakerModelsOnDisk);

} // namespace velnote
