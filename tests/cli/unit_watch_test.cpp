// Telling units apart for --watch: the unit an interface belongs to, the
// settle time a programmed unit must stay away, and what the window's search
// is allowed to see.

#include "cli/unit_watch.h"

#include <gtest/gtest.h>

#include "hid/hid_device_table.h"
#include "hid/usb_port.h"
#include "platform/clock.h"
#include "sim/sim_bus.h"

namespace txisp::cli {
namespace {

TEST(UnitKey, IsThePortWithoutTheInterfacePart) {
    const struct {
        const char* PhysicalPath;
        const char* Path;
        const char* Key;
    } cases[] = {
        {"usb-0000:00:14.0-3/input1", "/dev/hidraw3", "usb-0000:00:14.0-3"},
        {"usb-0000:00:14.0-3.2/input0", "/dev/hidraw4", "usb-0000:00:14.0-3.2"},
        // Anything that is not an interface part stays.
        {"usb-0000:00:14.0-3/input", "/dev/hidraw3", "usb-0000:00:14.0-3/input"},
        {"usb-0000:00:14.0-3/inputA", "/dev/hidraw3", "usb-0000:00:14.0-3/inputA"},
        {"bt-00:11:22", "/dev/hidraw3", "bt-00:11:22"},
        // Without a physical path the node is all there is.
        {"", "/dev/hidraw7", "/dev/hidraw7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.PhysicalPath);
        hid::HidInterfaceInfo info;
        info.PhysicalPath = c.PhysicalPath;
        info.Path = c.Path;
        EXPECT_EQ(hid::UsbPortOf(info), c.Key);
    }
}

TEST(UnitLedger, UnitCountsAsTakenAwayOnlyAfterStayingAwayForTheSettleTime) {
    UnitLedger ledger(1500);
    ledger.MarkHandled("port-1");
    EXPECT_TRUE(ledger.Update({"port-1"}, 0).empty());
    EXPECT_EQ(ledger.NextRemovalInMs(0), std::nullopt);

    // Away for a moment, as when it returns to user mode, and back.
    EXPECT_TRUE(ledger.Update({}, 100).empty());
    EXPECT_EQ(ledger.NextRemovalInMs(600), 1000);
    EXPECT_TRUE(ledger.Update({"port-1"}, 1200).empty());
    EXPECT_TRUE(ledger.Update({}, 1300).empty());
    // The time away starts again; the first absence does not count.
    EXPECT_TRUE(ledger.Update({}, 2700).empty());
    EXPECT_TRUE(ledger.IsHandled("port-1"));

    EXPECT_EQ(ledger.Update({}, 2800), (std::vector<std::string>{"port-1"}));
    EXPECT_FALSE(ledger.IsHandled("port-1"));
    EXPECT_TRUE(ledger.Update({}, 5000).empty());
}

class UnitsOnTheBus : public ::testing::Test {
protected:
    void Plug(const char* chip, const char* physical_path, std::uint16_t pid = 0x3442,
              bool boot_loader = false, bool refused = false) {
        sim::SimDeviceConfig config;
        config.Chip = chip;
        config.Pid = pid;
        config.StartInBootLoader = boot_loader;
        sim::SimInterface interface;
        interface.PhysicalPath = physical_path;
        if (refused) interface.OpenError = "permission denied";
        config.Interfaces = {interface};
        const Result<int> plugged = bus_.Plug(config);
        ASSERT_TRUE(plugged.ok()) << plugged.error();
    }

    platform::VirtualClock clock_;
    sim::SimBus bus_{clock_};
    // TX64K33x: family 11, 64-byte blocks, boot loader 5E3A:7900.
    const UnitMatch match_ = UnitMatchFor(0x5E3A, 0x3442, 11);
};

TEST_F(UnitsOnTheBus, MatchingUnitsAreTheOnesAStartWouldTake) {
    Plug("TX64K33x", "port-1/input0");
    Plug("TX64K33x", "port-2/input0", 0x3442, /*boot_loader=*/true);
    Plug("TX64K33x", "port-3/input0", 0x1111);  // another product
    Plug("TX5K3317", "port-4/input0");          // another report length
    Plug("TX64K33x", "port-5/input0", 0x3442, false, /*refused=*/true);

    const BusView view = LookAtBus(bus_, match_);
    ASSERT_EQ(view.Matching.size(), 2u);
    EXPECT_EQ(view.Matching[0].Key, "port-1");
    EXPECT_EQ(view.Matching[0].PhysicalPath, "port-1/input0");
    EXPECT_EQ(view.Matching[1].Key, "port-2");
    EXPECT_EQ(view.Present,
              (std::set<std::string>{"port-1", "port-2", "port-3", "port-4", "port-5"}));
    EXPECT_EQ(view.Refused, bus_.PathsOf(4));
}

TEST_F(UnitsOnTheBus, SearchThroughTheSingleUnitBackendFindsThatUnitOnly) {
    Plug("TX64K33x", "port-1/input0");
    Plug("TX64K33x", "port-2/input0");
    SingleUnitBackend backend(bus_);
    hid::HidDeviceTable table(backend);
    table.SetReportBlockSize(64);

    EXPECT_FALSE(table.OpenHidDevice(0x5E3A, 0x3442));
    backend.Show("port-2");
    ASSERT_TRUE(table.OpenHidDevice(0x5E3A, 0x3442));
    ASSERT_EQ(table.GetDeviceCount(), 1);
    EXPECT_EQ(table.GetRecord(0)->DevicePath, bus_.PathsOf(1).front());
    backend.Show(std::nullopt);
    EXPECT_TRUE(backend.Enumerate(hid::InterfaceClass::Hid).empty());
}

}  // namespace
}  // namespace txisp::cli
