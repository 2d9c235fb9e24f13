#pragma once

#include "platform/audio/PulseClient.h"

#include <atomic>

namespace velnote::testing {

// Listens, on a connection of its own opened before a test switches a default of the sound
// server, for the server's announcement of that switch. PipeWire 0.3.65's PulseAudio service with
// WirePlumber, on a very busy machine, now and then stops announcing changes of its defaults at
// all: a connection opened afterwards reads the new default, but no connection, old or new, hears
// of this change or of any later one, and code that follows the default cannot follow what it is
// never told. A test tells that fault of the server from its own with this.
class DefaultChangeWitness {
  public:
    DefaultChangeWitness() {
        client_.setEventHandler([this](platform::AudioServerEvent event) {
            if (event == platform::AudioServerEvent::server)
                ++announcements_;
        });
        client_.connect();
        client_.subscribe({.server = true});
    }

    bool announced() const { return announcements_ > 0; }

  private:
    std::atomic<int> announcements_ = 0;
    platform::PulseClient client_; // last: it goes first, and no event comes after that
};

} // namespace velnote::testing
