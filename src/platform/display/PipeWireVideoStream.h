#pragma once

#include "platform/fs/FileDescriptor.h"
#include "platform/image/RgbImage.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velnote::platform {

// The PipeWire connection or stream could not be made; what() says why.
class PipeWireError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the video of one PipeWire node, such as a screen cast the desktop portal started, in
// shared-memory buffers of a packed RGB format. The newest buffer is held, not copied: a frame
// is converted only when asked for. A screen cast sends a frame only when the screen changes, so
// the held one stays the current picture meanwhile. PipeWire's own thread receives the frames;
// latestFrame() may be called from any thread.
class PipeWireVideoStream {
  public:
    // Connects through `remote` (a connection the portal opened; taken over), or to the default
    // PipeWire daemon when it holds nothing, and asks for node `nodeId`'s video. Throws
    // PipeWireError.
    PipeWireVideoStream(FileDescriptor remote, std::uint32_t nodeId);
    ~PipeWireVideoStream();
    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    // The newest frame as 8-bit RGB, waiting up to `timeout` for the first one; none when none
    // came in time or the stream has ended.
    std::optional<RgbImage> latestFrame(std::chrono::milliseconds timeout);
    // Whether the stream failed or the node went away; a new stream is then needed.
    bool ended() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace velnote::platform
