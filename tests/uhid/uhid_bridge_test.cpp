// The bridge between the simulated bus and the kernel's uhid devices, with
// the kernel's side recorded: which devices exist, under which identity, and
// what the kernel's report requests get back.

#include "sim/uhid/uhid_bridge.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "hid/report_descriptor.h"
#include "platform/clock.h"

namespace txisp::sim::uhid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the kernel's side of uhid. Create stores each setup under a new handle, and
// Destroy erases it, so Live holds exactly the devices that currently exist.
class RecordingKernel final : public UhidKernel {
public:
    // Creates counts every attempt, refused ones included, so a test can tell a retry from no
    // attempt at all.
    Result<int> Create(const UhidDeviceSetup& setup) override {
        ++Creates;
        // A refused path uses up no handle.
        if (Refused.contains(setup.Phys)) return Result<int>::Fail("refused");
        Live[next_] = setup;
        return next_++;
    }
    void Destroy(int handle) override { Live.erase(handle); }

    // The live devices' names, in creation order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        // Handles come from next_, which only grows, so key order in the map is creation order.
        for (const auto& [handle, setup] : Live)
            names.push_back(setup.Name);
        return names;
    }
    // Searches the live devices by physical path. -1 means none has it, which is how the tests see
    // a device go.
    int HandleOf(const std::string& phys) const {
        for (const auto& [handle, setup] : Live) {
            if (setup.Phys == phys) return handle;
        }
        return -1;
    }

    std::map<int, UhidDeviceSetup> Live;
    std::set<std::string> Refused;  // by physical path
    int Creates = 0;

private:
    // Starts at 1 and is never reused, so a recreated device always gets a handle different from
    // its predecessor's.
    int next_ = 1;
};

SimDeviceConfig Config(const std::string& chip) {
    SimDeviceConfig config;
    config.Chip = chip;
    return config;
}

SimInterface Interface(hid::InterfaceClass interface_class, std::string serial = "") {
    SimInterface interface;
    interface.Class = interface_class;
    interface.Serial = std::move(serial);
    return interface;
}

struct Harness {
    // Members are initialised in declaration order, so clock, bus and kernel exist before bridge
    // takes them. Being destroyed in reverse, the bridge goes first.
    Harness() : bus(clock), bridge(bus, kernel) {}

    // Records a failed plug without ending the test, and returns -1 for it.
    int Plug(SimDeviceConfig config) {
        const Result<int> index = bus.Plug(std::move(config));
        EXPECT_TRUE(index) << index.error();
        return index ? *index : -1;
    }

    platform::VirtualClock clock;
    SimBus bus;
    RecordingKernel kernel;
    UhidBridge bridge;
};

// Both requests are nine bytes with a leading report number of 0. They differ only in their last
// byte.
const Bytes kDeviceInfoRequest = {0x00, 0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0x01};
const Bytes kBootRequest = {0x00, 0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0xCC};

// The composite device's two interfaces get input0 and input1 under sim-usb-1. The second device
// keeps the physical path it was given.
TEST(UhidBridge, PresentsEveryInterfaceUnderItsDevicesIdentity) {
    Harness h;
    SimDeviceConfig composite = Config("TX5K3317");
    composite.Pid = 0x1234;
    composite.Interfaces = {Interface(hid::InterfaceClass::Keyboard),
                            Interface(hid::InterfaceClass::Hid)};
    h.Plug(composite);
    SimDeviceConfig tx64 = Config("TX64K36x");
    tx64.Interfaces = {Interface(hid::InterfaceClass::Hid, "SN-42")};
    tx64.Interfaces[0].PhysicalPath = "usb-0000:00:14.0-2/input0";
    h.Plug(tx64);
    ASSERT_TRUE(h.bridge.Sync());

    const struct {
        const char* Phys;
        std::uint16_t Pid;
        hid::InterfaceClass Class;
        int ReportLength;
        const char* Uniq;
    } expected[] = {
        {"sim-usb-1/input0", 0x1234, hid::InterfaceClass::Keyboard, 9, "txisp-uhid-1"},
        {"sim-usb-1/input1", 0x1234, hid::InterfaceClass::Hid, 9, "txisp-uhid-1"},
        {"usb-0000:00:14.0-2/input0", 0x3442, hid::InterfaceClass::Hid, 65, "SN-42"},
    };
    ASSERT_EQ(h.kernel.Live.size(), std::size(expected));
    std::set<std::string> names;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.Phys);
        const int handle = h.kernel.HandleOf(e.Phys);
        ASSERT_NE(handle, -1);
        const UhidDeviceSetup& setup = h.kernel.Live[handle];
        EXPECT_EQ(setup.Vid, 0x5E3A);
        EXPECT_EQ(setup.Pid, e.Pid);
        EXPECT_EQ(setup.Version, 0x0100);  // the application's version
        EXPECT_EQ(setup.Uniq, e.Uniq);
        const auto parsed = hid::ParseReportDescriptor(setup.ReportDescriptor);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->FeatureReportByteLength, e.ReportLength);
        names.insert(setup.Name);
    }
    // The node of a device is found by its name.
    EXPECT_EQ(names.size(), std::size(expected));

    // A second look with nothing changed creates nothing.
    ASSERT_TRUE(h.bridge.Sync());
    // All three creates come from the first Sync.
    EXPECT_EQ(h.kernel.Creates, 3);
}

TEST(UhidBridge, RepliesCarryTheReportIdByteAndTheWholeReport) {
    Harness h;
    SimDeviceConfig config = Config("TX5K3317");
    config.AppVersion = 0x0105;
    h.Plug(config);
    ASSERT_TRUE(h.bridge.Sync());
    const int handle = h.kernel.HandleOf("sim-usb-1/input0");

    // A feature set report is answered with 0 for success, and the following get report returns
    // the reply.
    EXPECT_EQ(h.bridge.AnswerSetReport(handle, UhidReportType::Feature, kDeviceInfoRequest), 0);
    const GetReportReply reply = h.bridge.AnswerGetReport(handle, 0, UhidReportType::Feature);
    EXPECT_EQ(reply.Error, 0);
    // After the report number 0x00, the reply carries 0x05 then 0x01 from AppVersion 0x0105,
    // padded to nine bytes.
    EXPECT_EQ(reply.Data, (Bytes{0x00, 0x05, 0x01, 0, 0, 0, 0, 0, 0}));
}

TEST(UhidBridge, RequestsTheDeviceWouldStallFail) {
    Harness h;
    SimDeviceConfig config = Config("TX5K3317");
    config.Interfaces = {Interface(hid::InterfaceClass::Hid)};
    config.Interfaces[0].OpenError = "permission denied";
    h.Plug(config);
    h.Plug(Config("TX5K3317"));
    ASSERT_TRUE(h.bridge.Sync());
    const int refusing = h.kernel.HandleOf("sim-usb-1/input0");
    const int handle = h.kernel.HandleOf("sim-usb-2/input0");
    // One byte shorter than a whole report.
    const Bytes short_report(kDeviceInfoRequest.begin(), kDeviceInfoRequest.end() - 1);

    // Output reports, short or empty feature reports and input reports are all answered with EIO.
    EXPECT_EQ(h.bridge.AnswerSetReport(handle, UhidReportType::Output, kDeviceInfoRequest), EIO);
    EXPECT_EQ(h.bridge.AnswerSetReport(handle, UhidReportType::Feature, short_report), EIO);
    EXPECT_EQ(h.bridge.AnswerSetReport(handle, UhidReportType::Feature, {}), EIO);
    EXPECT_EQ(h.bridge.AnswerGetReport(handle, 0, UhidReportType::Input).Error, EIO);
    // an unnumbered report asked for under a report number
    EXPECT_EQ(h.bridge.AnswerGetReport(handle, 2, UhidReportType::Feature).Error, EIO);
    // an interface the simulator keeps closed carries nothing
    EXPECT_EQ(h.bridge.AnswerSetReport(refusing, UhidReportType::Feature, kDeviceInfoRequest), EIO);
    EXPECT_EQ(h.bridge.AnswerGetReport(refusing, 0, UhidReportType::Feature).Error, EIO);
    // A handle the bridge never made gets ENODEV rather than EIO. This tells a missing device
    // apart from a refused request.
    EXPECT_EQ(h.bridge.AnswerGetReport(999, 0, UhidReportType::Feature).Error, ENODEV);
}

TEST(UhidBridge, ADeviceThatReenumeratesIsRecreatedUnderItsBootLoaderIdentity) {
    Harness h;
    SimDeviceConfig config = Config("TX5K3317");
    config.Switch = SwitchStyle::Reenumerate;
    config.ReenumerateDelayMs = 500;
    h.Plug(config);
    ASSERT_TRUE(h.bridge.Sync());
    const int application = h.kernel.HandleOf("sim-usb-1/input0");
    EXPECT_EQ(h.kernel.Names(),
              (std::vector<std::string>{"txisp-uhid TX5K3317 application sim:1/0"}));

    // The request that sends it away still succeeds.
    EXPECT_EQ(h.bridge.AnswerSetReport(application, UhidReportType::Feature, kBootRequest), 0);
    // The bridge destroys the kernel device as soon as the device leaves the bus, and the old
    // handle then answers ENODEV.
    ASSERT_TRUE(h.bridge.Sync());
    EXPECT_TRUE(h.kernel.Live.empty());
    EXPECT_EQ(h.bridge.AnswerGetReport(application, 0, UhidReportType::Feature).Error, ENODEV);

    // At 499 ms there is still nothing. At exactly ReenumerateDelayMs, 500, the boot loader
    // appears.
    h.clock.BusyWaitMs(499);
    ASSERT_TRUE(h.bridge.Sync());
    EXPECT_TRUE(h.kernel.Live.empty());
    h.clock.BusyWaitMs(1);
    ASSERT_TRUE(h.bridge.Sync());
    ASSERT_EQ(h.kernel.Live.size(), 1u);
    const auto& [boot, setup] = *h.kernel.Live.begin();
    EXPECT_NE(boot, application);
    EXPECT_EQ(setup.Pid, 0x7300);
    EXPECT_EQ(setup.Version, 0);
    EXPECT_EQ(setup.Phys, "sim-usb-1/input0");
    // The physical path is kept, but the name carries sim:2, so its node is not mistaken for the
    // application's.
    EXPECT_EQ(setup.Name, "txisp-uhid TX5K3317 boot loader sim:2/0");

    // The boot loader answers through the new device: its version request.
    const Bytes version_request = {0x00, 0x01, 0xAA, 0x55, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(h.bridge.AnswerSetReport(boot, UhidReportType::Feature, version_request), 0);
    const GetReportReply reply = h.bridge.AnswerGetReport(boot, 0, UhidReportType::Feature);
    EXPECT_EQ(reply.Data, (Bytes{0x00, 0x01, 0xAA, 0x55, 0x00, 0x00, 0x01, 0x00, 0x00}));
}

// An application that lets go of the bus a moment after the request keeps
// its kernel device until then; the requests it gets meanwhile fail.
TEST(UhidBridge, ADeviceWithADropDelayKeepsItsKernelDeviceUntilItDrops) {
    Harness h;
    SimDeviceConfig config = Config("TX5K3317");
    config.Switch = SwitchStyle::Reenumerate;
    config.DropDelayMs = 40;
    config.ReenumerateDelayMs = 500;
    h.Plug(config);
    ASSERT_TRUE(h.bridge.Sync());
    const int application = h.kernel.HandleOf("sim-usb-1/input0");

    EXPECT_EQ(h.bridge.AnswerSetReport(application, UhidReportType::Feature, kBootRequest), 0);
    // One millisecond before DropDelayMs, the application's kernel device is still there under the
    // same handle, but requests to it already fail.
    h.clock.BusyWaitMs(39);
    ASSERT_TRUE(h.bridge.Sync());
    EXPECT_EQ(h.kernel.HandleOf("sim-usb-1/input0"), application);
    const Bytes version_request = {0x00, 0x01, 0xAA, 0x55, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(h.bridge.AnswerSetReport(application, UhidReportType::Feature, version_request), EIO);

    h.clock.BusyWaitMs(1);
    // At 40 ms the device is dropped. The boot loader appears only after the further 500 ms.
    ASSERT_TRUE(h.bridge.Sync());
    EXPECT_TRUE(h.kernel.Live.empty());
    h.clock.BusyWaitMs(500);
    ASSERT_TRUE(h.bridge.Sync());
    ASSERT_EQ(h.kernel.Live.size(), 1u);
    EXPECT_EQ(h.kernel.Live.begin()->second.Name, "txisp-uhid TX5K3317 boot loader sim:2/0");
}

TEST(UhidBridge, ADeviceUnpluggedMidRunLosesItsKernelDevice) {
    Harness h;
    SimDeviceConfig config = Config("TX5K3317");
    // The first device's set and get requests below both succeed. The next Sync then removes its
    // kernel device, while the second device keeps its own.
    config.Faults.UnplugAfter = 2;
    h.Plug(config);
    h.Plug(Config("TX5K3317"));
    ASSERT_TRUE(h.bridge.Sync());
    const int handle = h.kernel.HandleOf("sim-usb-1/input0");

    EXPECT_EQ(h.bridge.AnswerSetReport(handle, UhidReportType::Feature, kDeviceInfoRequest), 0);
    EXPECT_EQ(h.bridge.AnswerGetReport(handle, 0, UhidReportType::Feature).Error, 0);
    ASSERT_TRUE(h.bridge.Sync());
    EXPECT_EQ(h.kernel.HandleOf("sim-usb-1/input0"), -1);
    EXPECT_NE(h.kernel.HandleOf("sim-usb-2/input0"), -1);
}

TEST(UhidBridge, AnInterfaceTheKernelRefusesIsNotTriedOnEveryLook) {
    Harness h;
    h.kernel.Refused = {"sim-usb-1/input0"};
    h.Plug(Config("TX5K3317"));
    h.Plug(Config("TX5K3317"));

    // The first Sync reports the refusal with the device's bus name, yet it still creates the
    // second device.
    const Status first = h.bridge.Sync();
    EXPECT_FALSE(first);
    EXPECT_NE(first.message().find("sim:1/0"), std::string::npos) << first.message();
    EXPECT_NE(h.kernel.HandleOf("sim-usb-2/input0"), -1);
    EXPECT_TRUE(h.bridge.Sync());
    // The second Sync succeeded without retrying, so two creates in all: one refused, one made.
    EXPECT_EQ(h.kernel.Creates, 2);

    // Enumerating anew gives it another chance.
    h.kernel.Refused.clear();
    // Index 0 is the first device plugged. Enumerating it anew clears the remembered refusal.
    h.bus.Reenumerate(0);
    EXPECT_TRUE(h.bridge.Sync());
    EXPECT_NE(h.kernel.HandleOf("sim-usb-1/input0"), -1);
}

TEST(UhidBridge, DestroysItsDevicesWhenItGoes) {
    platform::VirtualClock clock;
    SimBus bus(clock);
    RecordingKernel kernel;
    ASSERT_TRUE(bus.Plug(Config("TX5K3317")));
    {
        // The bridge lives in an inner scope, so kernel and bus outlive it and can show what its
        // destructor left behind.
        UhidBridge bridge(bus, kernel);
        ASSERT_TRUE(bridge.Sync());
        EXPECT_EQ(kernel.Live.size(), 1u);
    }
    EXPECT_TRUE(kernel.Live.empty());
}

}  // namespace
}  // namespace txisp::sim::uhid
