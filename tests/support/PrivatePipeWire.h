#pragma once

#include "platform/fs/FileDescriptor.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace velnote::testing {

// A PipeWire daemon of one test's own, PIPEWIRE_RUNTIME_DIR pointing at it for the test process,
// where startSource() makes a video test source (a moving pattern) for each cast, as a compositor
// makes a stream of its own for each. It has no session manager: linkWhenReady() stands in for one.
// Stopped by its process id when the object goes.
class PrivatePipeWire {
  public:
    static constexpr const char* kSourceName = "velnote-test-screen";

    PrivatePipeWire() {
        std::ofstream(dir_ / "pipewire.conf") << R"(
context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false mem.allow-mlock = false }
context.spa-libs = { videotestsrc = videotestsrc/libspa-videotestsrc support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-spa-node-factory }
  { name = libpipewire-module-link-factory }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-access args = { access.legacy = true } }
]
)";
        // Its output in a file: a daemon left behind by a test that died must not hold the test's.
        daemon_.emplace(std::vector<std::string>{"pipewire", "-c", (dir_ / "pipewire.conf").string()},
                        ChildSetup{.environment = {}, .output = (dir_ / "pipewire.log").string()});
        if (!waitFor([] { return ChildProcess({"pw-cli", "info", "0"}, quiet()).wait() == 0; }))
            throw std::runtime_error("PrivatePipeWire: the daemon did not start");
    }
    ~PrivatePipeWire() {
        stopLinking();
        daemon_.reset();
    }
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // A new test source, the one before removed, named kSourceName and a number; its node id. One
    // source shared by every cast would keep the buffers that a finished cast held when it went:
    // the daemon hands the same buffers to the next link, and the test source stops for good once
    // it finds none free.
    std::uint32_t startSource() {
        stopLinking();
        if (source_)
            ChildProcess({"pw-cli", "destroy", std::to_string(*source_)}, quiet()).wait();
        sourceName_ = std::string(kSourceName) + "-" + std::to_string(++sources_);
        ChildProcess({"pw-cli", "create-node", "spa-node-factory",
                      "{ factory.name = videotestsrc node.name = " + sourceName_ + " object.linger = true }"},
                     quiet())
            .wait();
        if (!waitFor([this] { return (source_ = sourceNode()).has_value(); }))
            throw std::runtime_error("PrivatePipeWire: the test source did not start");
        return *source_;
    }

    // The current test source's node id, as the daemon lists it.
    std::optional<std::uint32_t> sourceNode() const {
        std::FILE* list = ::popen("pw-cli ls Node 2>/dev/null", "r");
        if (!list)
            return std::nullopt;
        std::optional<std::uint32_t> found, id;
        std::array<char, 512> line{};
        while (std::fgets(line.data(), line.size(), list)) {
            const std::string text(line.data());
            if (const auto at = text.find("id ");
                at != std::string::npos && text.find("type ") != std::string::npos)
                id = static_cast<std::uint32_t>(std::stoul(text.substr(at + 3)));
            if (text.find("node.name = \"" + sourceName_ + "\"") != std::string::npos)
                found = id;
        }
        ::pclose(list);
        return found;
    }

    // A new connection to the daemon, as a portal hands one out.
    platform::FileDescriptor connect() const {
        platform::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir_ / "pipewire-0").string();
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("PrivatePipeWire: cannot connect");
        return fd;
    }

    // Links the current test source to the node named `sink` once it appears, as a session manager
    // would.
    void linkWhenReady(std::string sink) {
        stopLinking();
        linking_ = true;
        linker_ = std::thread([this, source = sourceName_, sink = std::move(sink)] {
            waitFor([&] {
                if (!linking_)
                    return true;
                ChildProcess link({"pw-link", source, sink}, quiet());
                return link.wait() == 0;
            });
        });
    }
    void stopLinking() {
        linking_ = false;
        if (linker_.joinable())
            linker_.join();
    }

  private:
    // The tools' complaints while a node is not there yet are no news.
    static ChildSetup quiet() { return {.environment = {}, .output = "/dev/null"}; }
    template <class Condition> static bool waitFor(Condition done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempDir dir_;
    ScopedEnv runtime_{"PIPEWIRE_RUNTIME_DIR", dir_.path().string()};
    std::optional<ChildProcess> daemon_;
    std::string sourceName_;
    int sources_ = 0;
    std::optional<std::uint32_t> source_;
    std::atomic<bool> linking_ = false;
    std::thread linker_;
};

} // namespace velnote::testing
