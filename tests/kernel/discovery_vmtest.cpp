// Finding devices through the kernel: enumeration over sysfs, report
// descriptors, device notifications and permissions, against hidraw nodes
// that txisp-uhid made for simulated devices.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "hid/hidraw_backend.h"
#include "vm_support.h"

namespace txisp::kernel_tests {
namespace {

constexpr uid_t kUser = 1000;

// Four devices: one with a serial and a physical path of its own, a 65-byte
// TX64 chip, a composite device with keyboard and mouse interfaces, and a
// device stuck in its boot loader.
constexpr const char* kBus = R"({"devices": [
  {"chip": "TX5K3317", "app_version": "0x0123",
   "interfaces": [{"serial": "LINE-1", "physical_path": "usb-0000:00:14.0-1/input0"}]},
  {"chip": "TX64K39x", "app_version": "0x0456"},
  {"chip": "TX5K3317", "interfaces": [{"class": "keyboard"}, {"class": "mouse"}]},
  {"chip": "TX5K3358", "mode": "boot-loader"}
]})";

class KernelDiscovery : public UhidTest {};

// The listing of a scenario through real hidraw nodes against the listing
// the same scenario gives on the in-process simulated bus: the same
// interfaces with the same identity, class, report length and physical path.
TEST_F(KernelDiscovery, ListShowsWhatTheSimulatorDescribes) {
    const auto devices = Start(kBus);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->Nodes().size(), 5u) << devices->Output();

    const ProcessResult real = RunTxisp({"list", "--json"});
    ASSERT_EQ(real.ExitCode, 0) << real.Describe();
    const std::string scenario = "/tmp/simulated-bus.json";
    std::ofstream(scenario) << kBus;
    RunOptions with_scenario;
    with_scenario.Environment = {"TXISP_SIM=" + scenario};
    const ProcessResult simulated = RunTxisp({"list", "--json"}, with_scenario);
    ASSERT_EQ(simulated.ExitCode, 0) << simulated.Describe();

    // Keyed by physical path: the kernel may number nodes made at the same
    // moment in either order.
    std::map<std::string, nlohmann::json> listed;
    std::map<std::string, nlohmann::json> expected;
    const nlohmann::json real_json = JsonOf(real);
    const nlohmann::json simulated_json = JsonOf(simulated);
    for (const nlohmann::json& item : real_json["devices"])
        listed[item["physical_path"]] = item;
    for (const nlohmann::json& item : simulated_json["devices"])
        expected[item["physical_path"]] = item;
    ASSERT_EQ(listed.size(), 5u) << real.Out;
    ASSERT_EQ(expected.size(), 5u) << simulated.Out;
    for (const auto& [physical, want] : expected) {
        SCOPED_TRACE(physical);
        ASSERT_TRUE(listed.contains(physical)) << real.Out;
        const nlohmann::json& item = listed[physical];
        // The simulated path names the node txisp-uhid made for it.
        EXPECT_EQ(item["device_path"], devices->Nodes().at(want["device_path"]));
        for (const char* key :
             {"vid", "pid", "mode", "family", "families", "class", "report_length", "accessible"}) {
            EXPECT_EQ(item[key], want[key]) << key;
        }
    }

    // The facts the comparison rests on, spelt out; a device without a
    // serial of its own gets a unique one.
    std::map<std::string, std::string> facts;
    for (const auto& [physical, item] : listed) {
        facts[physical] = item["class"].get<std::string>() + " " +
                          std::to_string(item["report_length"].get<int>()) + " " +
                          item["mode"].get<std::string>() + " " +
                          item["usb_serial"].get<std::string>();
    }
    EXPECT_EQ(facts, (std::map<std::string, std::string>{
                         {"usb-0000:00:14.0-1/input0", "hid 9 application LINE-1"},
                         {"sim-usb-2/input0", "hid 65 application txisp-uhid-2"},
                         {"sim-usb-3/input0", "keyboard 9 application txisp-uhid-3"},
                         {"sim-usb-3/input1", "mouse 9 application txisp-uhid-3"},
                         {"sim-usb-4/input0", "hid 9 bootloader txisp-uhid-4"},
                     }));
    EXPECT_EQ(devices->Stop(), 0) << devices->Output();
}

TEST_F(KernelDiscovery, InfoReadsTheVersionOfEitherReportLength) {
    const auto devices = Start(kBus);
    ASSERT_TRUE(devices);
    const struct {
        const char* Chip;
        const char* Node;
        const char* Rev;
    } cases[] = {
        {"TX5K3317", "sim:1/0", "0123"},
        {"TX64K39x", "sim:2/0", "0456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chip);
        const ProcessResult info = RunTxisp({"info", "--chip", c.Chip, "--json"});
        ASSERT_EQ(info.ExitCode, 0) << info.Describe();
        const nlohmann::json json = JsonOf(info);
        EXPECT_EQ(json["version"], c.Rev);
        EXPECT_EQ(json["device_path"], devices->Nodes().at(c.Node));
    }
}

// No udevd runs in the VM: the notifications come from the kernel's own
// uevents, which the monitor falls back to.
TEST_F(KernelDiscovery, APluggedDeviceReachesTheMonitorWhileInfoWaits) {
    hid::HidrawBackend backend;
    const auto notifications = backend.RegisterUsbNotification();
    ASSERT_NE(notifications, nullptr);

    const auto waiting =
        StartTxisp({"info", "--chip", "TX5K3317", "--wait", "30", "--json"}, "/tmp/info-wait");
    ASSERT_TRUE(
        WaitFor([&] { return waiting->Err().find("waiting") != std::string::npos; }, 10'000))
        << waiting->Output();
    ASSERT_TRUE(waiting->Running());

    auto devices = Start(ExampleScenario("TX5K3317"));
    ASSERT_TRUE(devices);
    const std::string node = devices->Nodes().at("sim:1/0");

    ASSERT_EQ(waiting->Wait(20'000), 0) << waiting->Output();
    EXPECT_EQ(nlohmann::json::parse(waiting->Out(), nullptr, false)["version"], "0100")
        << waiting->Output();

    std::vector<std::string> events;
    auto collect = [&] {
        pollfd fd{notifications->PollFd(), POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            for (const hid::DeviceChange& change : notifications->ReadEvents()) {
                events.push_back((change.Kind == hid::DeviceChangeKind::Arrival ? "+" : "-") +
                                 change.Path);
            }
        }
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            collect();
            return std::ranges::find(events, "+" + node) != events.end();
        },
        5'000))
        << ::testing::PrintToString(events);

    ASSERT_EQ(devices->Stop(), 0) << devices->Output();
    EXPECT_TRUE(WaitFor(
        [&] {
            collect();
            return std::ranges::find(events, "-" + node) != events.end();
        },
        5'000))
        << ::testing::PrintToString(events);
}

TEST_F(KernelDiscovery, ANodeTheUserMayNotOpenEndsWithThePermissionMessage) {
    const auto devices = Start(ExampleScenario("TX5K3317"));
    ASSERT_TRUE(devices);
    const std::string node = devices->Nodes().at("sim:1/0");
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);
    RunOptions user;
    user.User = kUser;

    const ProcessResult info = RunTxisp({"info", "--chip", "TX5K3317"}, user);
    EXPECT_EQ(info.ExitCode, 4) << info.Describe();
    EXPECT_NE(info.Err.find("cannot open " + node + ": permission denied"), std::string::npos)
        << info.Describe();

    const std::string firmware = (Examples() / "firmware" / "TX5K3317.TX5").string();
    const ProcessResult program =
        RunTxisp({"program", "--chip", "TX5K3317", "--file", firmware, "--yes"}, user);
    EXPECT_EQ(program.ExitCode, 4) << program.Describe();
    EXPECT_NE(program.Err.find("cannot open " + node + ": permission denied"), std::string::npos)
        << program.Describe();

    // Listing what the user may not open ends the same way.
    const ProcessResult list = RunTxisp({"list", "--json"}, user);
    EXPECT_EQ(list.ExitCode, 4) << list.Describe();
    const nlohmann::json listed = JsonOf(list)["devices"];
    ASSERT_EQ(listed.size(), 1u) << list.Out;
    EXPECT_EQ(listed[0]["accessible"], false);
    EXPECT_EQ(listed[0]["open_error"], "permission denied");

    // Root is not held back by the mode: the device itself still answers.
    const ProcessResult root = RunTxisp({"info", "--chip", "TX5K3317"});
    EXPECT_EQ(root.ExitCode, 0) << root.Describe();
}

// Our device among a keyboard, a mouse and a vendor device of other makers.
constexpr const char* kStrangersBus = R"({"devices": [
  {"chip": "TX5K3317", "vid": "0x046D", "pid": "0xC31C", "interfaces": [{"class": "keyboard"}]},
  {"chip": "TX5K3317", "vid": "0x046D", "pid": "0xC077", "interfaces": [{"class": "mouse"}]},
  {"chip": "TX5K3317", "vid": "0x0483", "pid": "0x5750"},
  {"chip": "TX5K3317"}
]})";

// How often each watched node is opened, as the kernel reports it. Closes
// are watched too: inotify merges an event into the one queued just before
// it when the two are alike.
class NodeOpens {
public:
    NodeOpens() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~NodeOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    NodeOpens(const NodeOpens&) = delete;
    NodeOpens& operator=(const NodeOpens&) = delete;

    bool Watch(const std::string& node) {
        const int watch = ::inotify_add_watch(fd_, node.c_str(), IN_OPEN | IN_CLOSE);
        if (watch < 0) return false;
        nodes_[watch] = node;
        return true;
    }

    // The opens since the last call, by node.
    std::map<std::string, int> Take() {
        std::map<std::string, int> opens;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0) ++opens[nodes_[event->wd]];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    std::map<int, std::string> nodes_;
};

// The search tells devices apart by sysfs alone: the nodes of other makers'
// devices are never opened, neither by a search nor by list, even by a user
// who could not open them.
TEST_F(KernelDiscovery, SearchesLeaveTheNodesOfOtherDevicesAlone) {
    const auto devices = Start(kStrangersBus);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->Nodes().size(), 4u) << devices->Output();
    const std::string ours = devices->Nodes().at("sim:4/0");
    NodeOpens opens;
    for (const auto& [bus_path, node] : devices->Nodes()) {
        ASSERT_TRUE(opens.Watch(node)) << node;
        ASSERT_EQ(::chmod(node.c_str(), node == ours ? 0666 : 0), 0) << node;
    }
    RunOptions user;
    user.User = kUser;

    for (const RunOptions& options : {RunOptions(), user}) {
        SCOPED_TRACE(options.User ? "the user" : "root");
        const ProcessResult info = RunTxisp({"info", "--chip", "TX5K3317", "--json"}, options);
        ASSERT_EQ(info.ExitCode, 0) << info.Describe();
        EXPECT_EQ(JsonOf(info)["device_path"], ours);
        const std::map<std::string, int> by_info = opens.Take();
        EXPECT_EQ(by_info.size(), 1u) << ::testing::PrintToString(by_info);
        EXPECT_TRUE(by_info.contains(ours)) << ::testing::PrintToString(by_info);

        const ProcessResult list = RunTxisp({"list", "--json"}, options);
        ASSERT_EQ(list.ExitCode, 0) << list.Describe();
        ASSERT_EQ(JsonOf(list)["devices"].size(), 1u) << list.Out;
        EXPECT_EQ(opens.Take(), (std::map<std::string, int>{{ours, 1}}));
    }

    // Searched for a stranger's IDs, the user is told that node is closed:
    // the strangers were left alone above because of their IDs, not by luck.
    const ProcessResult keyboard = RunTxisp({"info", "--vid", "046D", "--pid", "C31C"}, user);
    EXPECT_EQ(keyboard.ExitCode, 4) << keyboard.Describe();
    EXPECT_NE(
        keyboard.Err.find("cannot open " + devices->Nodes().at("sim:1/0") + ": permission denied"),
        std::string::npos)
        << keyboard.Describe();
    EXPECT_EQ(devices->Stop(), 0) << devices->Output();
}

}  // namespace
}  // namespace txisp::kernel_tests
