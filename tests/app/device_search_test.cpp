// The device search every front end makes: which identities a request
// tries, with which report lengths, and which refused nodes it names, on a
// simulated bus.

#include "app/device_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hid/hid_device_table.h"
#include "platform/clock.h"
#include "sim/sim_bus.h"

namespace txisp::app {
namespace {

constexpr UsbIds kApplication{0x5E3A, 0x3442};
constexpr UsbIds kBootLoader3317{0x5E3A, 0x7300};  // the TX5K3317 family's boot loader

sim::SimDeviceConfig Device(const char* chip) {
    sim::SimDeviceConfig config;
    config.Chip = chip;
    return config;
}

sim::SimDeviceConfig InBootLoader(const char* chip) {
    sim::SimDeviceConfig config = Device(chip);
    config.StartInBootLoader = true;
    return config;
}

// One interface under `ids` that the user may not open.
sim::SimDeviceConfig Refused(UsbIds ids) {
    sim::SimDeviceConfig config = Device("TX5K3317");
    config.Vid = ids.Vid;
    config.Pid = ids.Pid;
    sim::SimInterface refused;
    refused.OpenError = "permission denied";
    config.Interfaces = {refused};
    return config;
}

std::optional<firmware::ChipFamily> FamilyOf(std::optional<std::string> chip) {
    if (!chip) return std::nullopt;
    return firmware::FindChipFamily(*chip, firmware::kNoFamily);
}

struct SearchCase {
    const char* Name;
    std::vector<sim::SimDeviceConfig> Devices;
    std::optional<std::string> Chip;  // --chip
    SearchResult Result;
    UsbIds FoundAs = {};
    bool ViaBootLoader = false;
    int ReportLength = 0;  // the table's after a search that found
    // The devices whose nodes are named as refused, in this order.
    std::vector<int> Refused = {};
};

TEST(DeviceSearch, CommandLineRequestsTryTheirIdentitiesAndReportLengths) {
    const SearchCase kCases[] = {
        {"no chip: an 8-byte device",
         {Device("TX5K3317")},
         std::nullopt,
         SearchResult::Found,
         kApplication,
         false,
         9},
        {"no chip: a 64-byte device after the 8-byte length found none",
         {Device("TX64K36xB")},
         std::nullopt,
         SearchResult::Found,
         kApplication,
         false,
         65},
        {"no chip: no boot-loader identity to try",
         {InBootLoader("TX5K3317")},
         std::nullopt,
         SearchResult::NotFound},
        {"a chip: its report length only",
         {Device("TX64K36xB")},
         "TX5K3317",
         SearchResult::NotFound},
        {"refused under both identities: each node named, in search order",
         {Refused(kApplication), Refused(kBootLoader3317)},
         "TX5K3317",
         SearchResult::NotAllowed,
         {},
         false,
         0,
         {0, 1}},
        {"found under the boot loader after a refused application node",
         {Refused(kApplication), InBootLoader("TX5K3317")},
         "TX5K3317",
         SearchResult::Found,
         kBootLoader3317,
         true,
         9,
         {0}},
    };
    for (const SearchCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        platform::VirtualClock clock;
        sim::SimBus bus(clock);
        for (const sim::SimDeviceConfig& device : c.Devices)
            ASSERT_TRUE(bus.Plug(device));
        hid::HidDeviceTable table(bus);

        const DeviceSearch search =
            SearchDevice(table, SearchRequestFor(kApplication, FamilyOf(c.Chip)));

        EXPECT_EQ(search.Result, c.Result);
        EXPECT_EQ(search.ViaBootLoader, c.ViaBootLoader);
        if (c.Result == SearchResult::Found) {
            EXPECT_EQ((UsbIds{search.Vid, search.Pid}), c.FoundAs);
            EXPECT_EQ(table.ExpectedReportLength(), c.ReportLength);
            EXPECT_EQ(table.GetDeviceCount(), 1);
        }
        std::vector<std::string> refused;
        for (const int device : c.Refused) {
            for (const std::string& path : bus.PathsOf(device))
                refused.push_back(path);
        }
        EXPECT_EQ(search.DeniedNodes, refused);
    }
}

// udev may hand a new node to the user a moment after it appears, so a
// refused node is no reason to stop waiting, and is named at the end.
TEST(DeviceSearch, RemembersRefusedNodesOverEveryIdentity) {
    platform::VirtualClock clock;
    sim::SimBus bus(clock);
    sim::SimDeviceConfig config;
    config.Chip = "TX5K3317";
    sim::SimInterface refused;
    refused.OpenError = "permission denied";
    config.Interfaces = {refused};
    ASSERT_TRUE(bus.Plug(config));
    hid::HidDeviceTable table(bus);
    // Both report lengths are searched without a chip.
    const DeviceSearch outcome =
        SearchDevice(table, SearchRequestFor({0x5E3A, 0x3442}, std::nullopt));
    EXPECT_EQ(outcome.Result, SearchResult::NotAllowed);
    EXPECT_EQ(outcome.DeniedNodes, bus.PathsOf(0));
}

TEST(DeviceSearch, FallsBackToTheChipsBootLoaderIdentity) {
    platform::VirtualClock clock;
    sim::SimBus bus(clock);
    sim::SimDeviceConfig config;
    config.Chip = "TX64K36xB";
    config.StartInBootLoader = true;
    ASSERT_TRUE(bus.Plug(config));
    hid::HidDeviceTable table(bus);
    const DeviceSearch outcome = SearchDevice(table, SearchRequestFor({0x5E3A, 0x3442}, 14));
    EXPECT_EQ(outcome.Result, SearchResult::Found);
    EXPECT_TRUE(outcome.ViaBootLoader);
    EXPECT_EQ(outcome.Pid, 0x7040);
    EXPECT_EQ(table.ExpectedReportLength(), 65);
}

// A device of another maker, or of ours under other IDs, with one interface
// of `interface_class`.
sim::SimDeviceConfig Stranger(UsbIds ids, hid::InterfaceClass interface_class) {
    sim::SimDeviceConfig config = Device("TX5K3317");
    config.Vid = ids.Vid;
    config.Pid = ids.Pid;
    sim::SimInterface interface;
    interface.Class = interface_class;
    config.Interfaces = {interface};
    return config;
}

// The search tells devices apart by what the bus says of them: it opens a
// node only when the node has the identity searched for, once, so that the
// keyboards and mice of other makers stay untouched even when each class is
// walked.
TEST(DeviceSearch, OpensOnlyTheNodesOfTheIdentitiesItSearches) {
    const std::vector<sim::SimDeviceConfig> strangers = {
        Stranger({0x046D, 0xC31C}, hid::InterfaceClass::Keyboard),
        Stranger({0x046D, 0xC077}, hid::InterfaceClass::Mouse),
        Stranger({0x0483, 0x5750}, hid::InterfaceClass::Hid),
        Stranger({kApplication.Vid, 0x1234}, hid::InterfaceClass::Hid),
        InBootLoader("TX64K36xB"),  // another family's boot loader
    };
    const struct {
        const char* Name;
        std::optional<sim::SimDeviceConfig> Device;  // put on the bus after the strangers
        SearchResult Result;
    } kCases[] = {
        {"nothing matches", std::nullopt, SearchResult::NotFound},
        {"the device is a keyboard, the class searched last",
         Stranger(kApplication, hid::InterfaceClass::Keyboard), SearchResult::Found},
        {"the boot loader, after the application's IDs found nothing", InBootLoader("TX5K3317"),
         SearchResult::Found},
        {"a node the user may not open", Refused(kApplication), SearchResult::NotAllowed},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        platform::VirtualClock clock;
        sim::SimBus bus(clock);
        for (const sim::SimDeviceConfig& stranger : strangers)
            ASSERT_TRUE(bus.Plug(stranger));
        if (c.Device) {
            ASSERT_TRUE(bus.Plug(*c.Device));
        }
        hid::HidDeviceTable table(bus);

        const DeviceSearch search =
            SearchDevice(table, SearchRequestFor(kApplication, FamilyOf("TX5K3317")));

        EXPECT_EQ(search.Result, c.Result);
        std::vector<int> opens;
        for (int device = 0; device < bus.DeviceCount(); ++device)
            opens.push_back(bus.OpensOf(device));
        std::vector<int> expected(strangers.size(), 0);
        if (c.Device) expected.push_back(1);
        EXPECT_EQ(opens, expected);
    }
}

}  // namespace
}  // namespace txisp::app
