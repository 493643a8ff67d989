// The application firmware a device ships with, and the switches between it
// and the boot loader.

#include <gtest/gtest.h>

#include "isp_scripts.h"

namespace txisp::sim::testing {
namespace {

// Each case plugs a fresh device and expects its configured AppVersion in the first two reply
// bytes, low byte first. 0x0005 must come back as "05 00", so a swapped byte order would fail that
// case even though the symmetric 0x0101 still passes.
TEST(Application, ReportsItsVersionLowByteFirst) {
    const struct {
        const char* Chip;
        std::uint16_t Version;
        const char* Reply;
    } cases[] = {
        {"TX5K3317", 0x0101, "01 01"},  // shown as 0x101
        {"TX5K3317", 0x0005, "05 00"},  // shown as 0x05
        {"TX64K36x", 0x0101, "01 01"},  // the whole 64-byte request on a 65-byte report
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chip);
        SimHarness h;
        SimDeviceConfig config = Config(c.Chip);
        config.AppVersion = c.Version;
        h.Plug(config);
        // Before any request the reply holds nothing.
        EXPECT_EQ(HexText(h.Receive().value_or(Bytes{}), 2), "00 00");
        // The request is zero-padded to 64 bytes, so one request serves every chip here, including
        // the TX64 case that carries the whole 64 bytes on a 65-byte report.
        Bytes request = Hex("AA 55 A5 5A FF 00 33 01");
        request.resize(64, 0);
        ASSERT_TRUE(h.Send(request));
        // The reply is read only after the simulated clock has moved on by 10 ms. value_or turns a
        // failed receive into empty bytes, so the comparison fails instead of the test stopping.
        h.clock.BusyWaitMs(10);
        EXPECT_EQ(HexText(h.Receive().value_or(Bytes{}), 2), c.Reply);
    }
}

// Each family accepts only its own request. TX5K3317 switches on the request ending CC but not 81,
// and TX5K33E28 the reverse. A configured BootCommands list replaces the family default, so
// kDefault stops working once only kSettings is listed. Listing both accepts either, and an
// unlisted request never switches.
TEST(Application, SwitchesToTheBootLoaderOnItsBootModeRequestOnly) {
    const char* const kDefault = "AA 55 A5 5A FF 00 33 CC";
    const char* const kFamily6 = "AA 55 A5 5A FF 00 33 81";
    const char* const kSettings = "ED 84 D9 8C AC 86 16 FE";
    const struct {
        const char* Chip;
        std::vector<const char*> Accepted;  // empty: the family's default
        const char* Request;
        bool Switches;
    } cases[] = {
        {"TX5K3317", {}, kDefault, true},
        {"TX5K3317", {}, kFamily6, false},
        {"TX5K33E28", {}, kFamily6, true},
        {"TX5K33E28", {}, kDefault, false},
        {"TX5K3317", {kSettings}, kSettings, true},
        {"TX5K3317", {kSettings}, kDefault, false},
        {"TX5K3317", {kDefault, kSettings}, kSettings, true},
        {"TX5K3317", {}, "AA 55 A5 5A FF 00 33 02", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Chip) + " " + c.Request);
        SimHarness h;
        SimDeviceConfig config = Config(c.Chip);
        // Each listed command is parsed and copied into a zeroed 8-byte array, one entry per
        // accepted command; every command used here is exactly 8 bytes.
        for (const char* command : c.Accepted) {
            std::array<std::uint8_t, 8> bytes{};
            const Bytes parsed = Hex(command);
            std::copy(parsed.begin(), parsed.end(), bytes.begin());
            config.BootCommands.push_back(bytes);
        }
        h.Plug(config);
        // The path is taken before the request so the check below can show a switch in place keeps
        // the same interface path.
        const std::string path = h.Path();
        ASSERT_TRUE(h.Send(Hex(c.Request)));
        // The device is looked up after the request, so Mode() reflects any switch that request
        // caused.
        const SimDevice device = h.bus.Device(h.device);
        EXPECT_EQ(device.Mode() == DeviceMode::BootLoader, c.Switches);
        // In place: same interface, same identity.
        EXPECT_EQ(h.Path(), path);
        // The product ID is 0x3442 whether or not the device switched, unlike the re-enumerating
        // style further down.
        EXPECT_EQ(device.Pid(), 0x3442);
    }
}

// An erased boot loader refuses to leave on the first ReturnUserMode because there is no
// application to start. Once the version word is written, the second return starts the
// application, which reports that word.
TEST(Application, ReturnUserModeStartsTheNewFirmware) {
    SimHarness h;
    h.Plug(Config("TX5K3317"));
    // The second argument is the chip family number, the same value CheckSample passes as
    // family.Family.
    ASSERT_TRUE(EnterBootLoader(h, 0));
    ASSERT_EQ(h.ExchangeText("02 AA 55 00 40 17 29 58"), "02 AA 55 00 FA FA FA FA");
    h.Send(Hex("04 AA 55 00 00 00 40 00"));
    // Advancing the simulated clock by 1000 ms lets the erase finish before the device is asked to
    // return.
    h.clock.BusyWaitMs(1000);
    // Erased, the boot loader stays put: there is no application to start.
    ASSERT_TRUE(ReturnUserMode(h, Wire::Byte8));
    // The boot loader still answering its own request proves the first return left it in place.
    EXPECT_EQ(h.ExchangeText("01 AA 55 00 00 00 00 00"), "01 AA 55 00 00 01 00 00");

    // The application's version is the last word of the main area, 0x3FFE.
    EXPECT_EQ(h.ExchangeText("05 AA 55 00 FC 1F 01 00"), "05 AA 55 00 FA FA FA FA");
    // Bytes 02 01 come back as version 0x0102, because the version is read low byte first, as in
    // the first test.
    ASSERT_TRUE(h.Send(Hex("00 00 00 00 00 00 02 01")));
    ASSERT_TRUE(ReturnUserMode(h, Wire::Byte8));
    EXPECT_EQ(h.bus.Device(h.device).Mode(), DeviceMode::Application);
    EXPECT_EQ(ApplicationVersion(h), 0x0102);
}

// In the reenumerate style the whole device leaves the bus on the boot-mode request, and after
// ReenumerateDelayMs a single HID interface appears under a new path. That interface has the
// boot-loader VID and PID, a 9-byte feature report and the same physical path, so a host can match
// it to the same port.
TEST(Application, ReenumeratesUnderTheBootLoaderIdentityAfterItsDelay) {
    SimHarness h;
    SimDeviceConfig config = Config("TX5K3317");
    config.Switch = SwitchStyle::Reenumerate;
    config.ReenumerateDelayMs = 300;
    config.Interfaces = {Interface(hid::InterfaceClass::Keyboard),
                         Interface(hid::InterfaceClass::Hid)};
    h.Plug(config);
    const auto notifications = h.bus.RegisterUsbNotification();
    ASSERT_NE(notifications, nullptr);

    // Report ID 0, then the boot-mode request, on the second interface.
    ASSERT_TRUE(h.bus.SetFeature("sim:1/1", Hex("00 AA 55 A5 5A FF 00 33 CC")));
    // The device is already gone, so the very next write fails.
    EXPECT_FALSE(h.bus.SetFeature("sim:1/1", Bytes(9, 0)));
    // At 299 ms nothing is listed and at 300 ms the boot loader is, so the delay is exact to the
    // millisecond.
    h.clock.BusyWaitMs(299);
    EXPECT_TRUE(h.bus.Enumerate(hid::InterfaceClass::Hid).empty());
    h.clock.BusyWaitMs(1);
    const auto found = h.bus.Enumerate(hid::InterfaceClass::Hid);
    ASSERT_EQ(found.size(), 1u);
    // The number after "sim:" grows with each arrival: 1 for the first plug, 2 for the boot
    // loader, 3 for the returned application.
    EXPECT_EQ(found[0].Path, "sim:2/0");
    EXPECT_EQ(found[0].Vid, 0x5E3A);
    EXPECT_EQ(found[0].Pid, 0x7300);
    EXPECT_EQ(found[0].FeatureReportByteLength, 9);
    EXPECT_EQ(found[0].PhysicalPath, "sim-usb-1/input0");
    EXPECT_TRUE(h.bus.Enumerate(hid::InterfaceClass::Keyboard).empty());

    std::vector<std::string> events;
    for (const hid::DeviceChange& change : notifications->ReadEvents())
        events.push_back((change.Kind == hid::DeviceChangeKind::Arrival ? "+" : "-") + change.Path);
    // Both application interfaces are reported removed before the boot loader's arrival, in
    // interface order.
    EXPECT_EQ(events, (std::vector<std::string>{"-sim:1/0", "-sim:1/1", "+sim:2/0"}));

    EXPECT_EQ(h.ExchangeText("01 AA 55 00 00 00 00 00"), "01 AA 55 00 00 01 00 00");
    ASSERT_TRUE(ReturnUserMode(h, Wire::Byte8));
    h.clock.BusyWaitMs(300);
    const auto back = h.bus.Enumerate(hid::InterfaceClass::Hid);
    ASSERT_EQ(back.size(), 1u);
    // The application comes back with both interfaces, and its HID interface is the second, hence
    // index 1, under the application PID.
    EXPECT_EQ(back[0].Path, "sim:3/1");
    EXPECT_EQ(back[0].Pid, 0x3442);
}

// A real application takes a moment to let go of the bus: until it drops
// off, its interfaces stay listed as they were and answer nothing.
TEST(Application, DropsOffOnlyAfterItsDropDelay) {
    SimHarness h;
    SimDeviceConfig config = Config("TX5K3317");
    config.Switch = SwitchStyle::Reenumerate;
    // The device stays listed for DropDelayMs (40) after the request. The boot loader then appears
    // ReenumerateDelayMs (300) after the drop, 340 ms after the request in all.
    config.DropDelayMs = 40;
    config.ReenumerateDelayMs = 300;
    config.Interfaces = {Interface(hid::InterfaceClass::Hid), Interface(hid::InterfaceClass::Hid)};
    h.Plug(config);

    ASSERT_TRUE(h.bus.SetFeature("sim:1/0", Hex("00 AA 55 A5 5A FF 00 33 CC")));
    // At 39 ms both old interfaces are still listed with the application PID.
    h.clock.BusyWaitMs(39);
    const auto leaving = h.bus.Enumerate(hid::InterfaceClass::Hid);
    ASSERT_EQ(leaving.size(), 2u);
    EXPECT_EQ(leaving[1].Path, "sim:1/1");
    EXPECT_EQ(leaving[1].Pid, 0x3442);
    // The boot loader has one interface; the second one still fails cleanly.
    for (const char* path : {"sim:1/0", "sim:1/1"}) {
        SCOPED_TRACE(path);
        // Writing or reading a feature report on either lingering interface fails with EPIPE
        // rather than reaching anything.
        EXPECT_EQ(h.bus.SetFeature(path, Hex("00 01 AA 55 00 00 00 00 00")).SystemError(), EPIPE);
        Bytes reply(9, 0);
        EXPECT_EQ(h.bus.GetFeature(path, reply).SystemError(), EPIPE);
    }
    // One more millisecond, 40 in all, and the device is gone.
    h.clock.BusyWaitMs(1);
    EXPECT_TRUE(h.bus.Enumerate(hid::InterfaceClass::Hid).empty());
    // Off the bus for its re-enumeration delay, counted from the drop.
    h.clock.BusyWaitMs(299);
    EXPECT_TRUE(h.bus.Enumerate(hid::InterfaceClass::Hid).empty());
    // 40 + 299 + 1 = 340 ms after the request, the boot loader arrives as sim:2/0 and answers
    // requests.
    h.clock.BusyWaitMs(1);
    const auto found = h.bus.Enumerate(hid::InterfaceClass::Hid);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Path, "sim:2/0");
    EXPECT_EQ(found[0].Pid, 0x7300);
    EXPECT_EQ(h.ExchangeText("01 AA 55 00 00 00 00 00"), "01 AA 55 00 00 01 00 00");
}

// An update interrupted by a power cycle leaves the device starting in the boot loader, under that
// family's boot-loader IDs. The second half shows StartInBootLoader gives the same start directly,
// with TX5K3304C's own PID.
TEST(Application, PowersUpInTheBootLoaderWhenTheUpdateWasCutShort) {
    SimHarness h;
    h.Plug(Config("TX64K38x"));
    ASSERT_TRUE(EnterBootLoader(h, 10));
    // Both blocks are padded to 64 bytes, and their results go unchecked: only the cut-off update
    // matters.
    h.Send(Block({0x02, 0xAA, 0x55, 0x00}, 64));
    h.Send(Block({0x04, 0xAA, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20}, 64));
    // Unplug followed by Replug stands for the power cycle.
    h.bus.Unplug(h.device);
    h.bus.Replug(h.device);
    const SimDevice device = h.bus.Device(h.device);
    EXPECT_EQ(device.Mode(), DeviceMode::BootLoader);
    EXPECT_EQ(device.Vid(), 0x5E3A);
    EXPECT_EQ(device.Pid(), 0x7900);
    // The same from a scenario that starts there.
    SimHarness fresh;
    SimDeviceConfig config = Config("TX5K3304C");
    config.StartInBootLoader = true;
    fresh.Plug(config);
    EXPECT_EQ(fresh.bus.Device(fresh.device).Pid(), 0x7700);
    EXPECT_EQ(fresh.ExchangeText("01 AA 55 00 00 00 00 00"), "01 AA 55 00 00 08 00 00");
}

}  // namespace
}  // namespace txisp::sim::testing
