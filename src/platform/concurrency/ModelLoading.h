#pragma once

#include "platform/concurrency/ObserverToken.h"

#include <functional>

namespace velnote::platform {

// Marks the stretch in which this process reads a model file into a model library (llama.cpp,
// the speech runtime). Such a library may abort or fault on a damaged file and take the process
// with it; whoever must later say why the process ended listens for these marks and records them.
class ModelLoading {
  public:
    ModelLoading() = delete;

    // Called with true as a load begins and false as it ends, on the loading thread, one call at a
    // time; must not start a load itself. A listener that throws is ignored.
    using Listener = std::function<void(bool loading)>;

    // Calls `listener` for every load until the token goes; once it is gone no call is running.
    [[nodiscard]] static ObserverToken listen(Listener listener);

    // While alive, a model is being loaded.
    class Scope {
      public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

} // namespace velnote::platform
