#include "capture/controls/AvailableMicDevice.h"
#include "support/PulseTestServer.h"

#include <gtest/gtest.h>
#include <map>

namespace velnote {
namespace {
using testing::PulseTestServer;

TEST(AvailableMicDeviceServiceTest, ListsCaptureSourcesAndMarksTheMonitors) {
    PulseTestServer server;
    // A capture device of its own: the remapped monitor is a source that is not a monitor.
    PulseTestServer::pactl("load-module module-remap-source source_name=usbmic master=speaker.monitor "
                           "source_properties=device.description=USB-Mic");
    PulseTestServer::pactl("load-module module-remap-source source_name=bare master=speaker.monitor");

    std::map<std::string, AvailableMicDevice> byId;
    for (const AvailableMicDevice& device : AvailableMicDevice::enumerate())
        byId[device.id] = device;
    ASSERT_EQ(byId.size(), 4u);
    EXPECT_TRUE(byId["mic.monitor"].isMonitor);
    EXPECT_TRUE(byId["speaker.monitor"].isMonitor);
    EXPECT_FALSE(byId["usbmic"].isMonitor);
    EXPECT_EQ(byId["usbmic"].name, "USB-Mic");
    EXPECT_FALSE(byId["bare"].isMonitor);
    EXPECT_FALSE(byId["bare"].name.empty());

    EXPECT_EQ(AvailableMicDevice::deviceIDForUID("usbmic"), byId["usbmic"].deviceID);
    EXPECT_EQ(AvailableMicDevice::deviceIDForUID("mic.monitor"), byId["mic.monitor"].deviceID);
    EXPECT_FALSE(AvailableMicDevice::deviceIDForUID("USBMIC"));
}

TEST(AvailableMicDeviceServiceTest, WithoutAServerTheListIsEmpty) {
    testing::TempDir dir;
    testing::ScopedEnv nowhere("PULSE_SERVER", "unix:" + (dir / "none").string());
    EXPECT_TRUE(AvailableMicDevice::enumerate().empty());
    EXPECT_FALSE(AvailableMicDevice::deviceIDForUID("mic.monitor"));
}

} // namespace
} // namespace velnote
