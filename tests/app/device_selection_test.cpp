// Choosing units by USB port and serial number: which interfaces a selection
// takes, and how a search over more than eight devices treats it.

#include "app/device_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/device_search.h"
#include "hid/hid_device_table.h"
#include "platform/clock.h"
#include "sim/sim_bus.h"

namespace txisp::app {
namespace {

hid::HidInterfaceInfo Interface(std::string physical_path, std::string serial) {
    hid::HidInterfaceInfo info;
    info.Path = "/dev/hidraw4";
    info.PhysicalPath = std::move(physical_path);
    info.Serial = std::move(serial);
    return info;
}

TEST(DeviceSelection, TakesTheInterfacesAtAPortOrWithASerial) {
    const struct {
        const char* Name;
        std::vector<std::string> Ports;
        std::vector<std::string> Serials;
        hid::HidInterfaceInfo Info;
        bool Selected;
    } kCases[] = {
        {"nothing selected takes every interface", {}, {}, Interface("", ""), true},
        {"its port", {"usb-0000:00:14.0-2"}, {}, Interface("usb-0000:00:14.0-2/input1", ""), true},
        {"its port given as an interface's physical path",
         {"usb-0000:00:14.0-2/input0"},
         {},
         Interface("usb-0000:00:14.0-2/input1", ""),
         true},
        {"another port",
         {"usb-0000:00:14.0-2"},
         {},
         Interface("usb-0000:00:14.0-3/input0", ""),
         false},
        {"a port behind a hub at the port is another port",
         {"usb-0000:00:14.0-2"},
         {},
         Interface("usb-0000:00:14.0-2.1/input0", ""),
         false},
        {"one of two ports",
         {"usb-0000:00:14.0-2", "usb-0000:00:14.0-3"},
         {},
         Interface("usb-0000:00:14.0-3/input0", ""),
         true},
        {"no physical path: no port, not even its node",
         {"/dev/hidraw4"},
         {},
         Interface("", ""),
         false},
        {"its serial", {}, {"AB12"}, Interface("usb-1-1/input0", "AB12"), true},
        {"serials are compared exactly", {}, {"ab12"}, Interface("usb-1-1/input0", "AB12"), false},
        {"port or serial: the serial",
         {"usb-1-2"},
         {"AB12"},
         Interface("usb-1-1/input0", "AB12"),
         true},
        {"port or serial: the port",
         {"usb-1-2"},
         {"AB12"},
         Interface("usb-1-2/input0", "CD34"),
         true},
        {"port or serial: neither",
         {"usb-1-2"},
         {"AB12"},
         Interface("usb-1-1/input0", "CD34"),
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        const DeviceSelection selection = SelectDevices(c.Ports, c.Serials);
        EXPECT_EQ(Selects(selection, c.Info), c.Selected);
        const hid::InterfaceFilter filter = FilterOf(selection);
        EXPECT_EQ(!filter || filter(c.Info), c.Selected);
    }
}

TEST(DeviceSelection, SaysWhatWasAskedFor) {
    EXPECT_EQ(SelectionText({}), "");
    EXPECT_EQ(SelectionText(SelectDevices({"usb-1-2/input0"}, {})), "port usb-1-2");
    EXPECT_EQ(SelectionText(SelectDevices({"usb-1-2", "usb-1-3"}, {"AB12"})),
              "port usb-1-2, port usb-1-3 or serial AB12");
}

// Ten identical devices, each at a port of its own with a serial number of
// its own; device i (from 0) is at "line-<i + 1>" with serial "SN<i + 1>".
// The last two are refused to the user when `refuse_last_two` is set.
class TenDevices : public ::testing::Test {
protected:
    void Plug(bool refuse_last_two = false) {
        for (int i = 0; i < 10; ++i) {
            sim::SimDeviceConfig config;
            config.Chip = "TX5K3317";
            config.Port = "line-" + std::to_string(i + 1);
            config.Serial = "SN" + std::to_string(i + 1);
            if (refuse_last_two && i >= 8) {
                sim::SimInterface refused;
                refused.OpenError = "permission denied";
                config.Interfaces = {refused};
            }
            ASSERT_TRUE(bus_.Plug(config));
        }
    }

    DeviceSearch Search(const DeviceSelection& selection) {
        const firmware::ChipFamily family =
            firmware::FindChipFamily("TX5K3317", firmware::kNoFamily);
        return SearchDevice(table_, SearchRequestFor({0x5E3A, 0x3442}, family, selection));
    }

    std::vector<std::string> RecordPhysicalPaths() {
        std::vector<std::string> paths;
        for (int i = 0; i < table_.GetDeviceCount(); ++i)
            paths.push_back(table_.GetRecord(i)->PhysicalPath);
        return paths;
    }

    platform::VirtualClock clock_;
    sim::SimBus bus_{clock_};
    hid::HidDeviceTable table_{bus_};
};

TEST_F(TenDevices, WithoutASelectionTheFirstEightAreTakenAndTheOthersNamed) {
    Plug();
    const DeviceSearch search = Search({});
    ASSERT_EQ(search.Result, SearchResult::Found);
    EXPECT_EQ(table_.GetDeviceCount(), 8);
    ASSERT_EQ(search.LeftOver.size(), 2u);
    EXPECT_EQ(search.LeftOver[0].Port, "line-9");
    EXPECT_EQ(search.LeftOver[0].Location, "line-9/input0 SN9");
    EXPECT_EQ(search.LeftOver[0].Node, bus_.PathsOf(8).front());
    EXPECT_EQ(search.LeftOver[1].Port, "line-10");
}

// The eight places go to the devices selected: the ninth and tenth are
// reachable by port or serial even though a plain search leaves them out.
TEST_F(TenDevices, TheSelectionIsAppliedBeforeTheEightPlaces) {
    Plug();
    const DeviceSearch search = Search(SelectDevices({"line-10/input0"}, {"SN9", "SN2"}));
    ASSERT_EQ(search.Result, SearchResult::Found);
    EXPECT_EQ(RecordPhysicalPaths(),
              (std::vector<std::string>{"line-2/input0", "line-9/input0", "line-10/input0"}));
    EXPECT_TRUE(search.LeftOver.empty());

    const DeviceSearch none = Search(SelectDevices({"line-11"}, {}));
    EXPECT_EQ(none.Result, SearchResult::NotFound);
    EXPECT_EQ(table_.GetDeviceCount(), 0);
}

// A device the selection leaves out is never opened, so a node the user may
// not open there is not named either.
TEST_F(TenDevices, NodesOutsideTheSelectionAreNotNamedAsRefused) {
    Plug(/*refuse_last_two=*/true);
    const DeviceSearch outside = Search(SelectDevices({"line-3"}, {}));
    EXPECT_EQ(outside.Result, SearchResult::Found);
    EXPECT_TRUE(outside.DeniedNodes.empty());

    const DeviceSearch inside = Search(SelectDevices({"line-9"}, {}));
    EXPECT_EQ(inside.Result, SearchResult::NotAllowed);
    EXPECT_EQ(inside.DeniedNodes, bus_.PathsOf(8));
}

}  // namespace
}  // namespace txisp::app
