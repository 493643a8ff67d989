// txisp-uhid: the devices of a scenario file as real HID devices, through
// the kernel's uhid driver. Each simulated interface gets a /dev/hidrawN node
// that txisp, txisp-gui or any other HID program can open; their feature
// reports are answered by the simulator, on the real clock.
//
//   txisp-uhid [--uhid PATH] [--ready-file FILE] [--flash-folder DIR] [-v] SCENARIO
//
// Runs until SIGINT or SIGTERM, then removes its devices. Prints one line per
// device created ("created"), per hidraw node that appeared ("node") and per
// device removed ("removed"). --ready-file is written once every device of
// the scenario has its node, one "<bus path> <node>" line each.
// --flash-folder: on the way out, each device's flash as it then is goes to
// DIR/<n>.bin, n numbering the scenario's devices from 1, so that a test can
// compare what a program wrote through the kernel byte for byte.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/trace.h"
#include "sim/scenario.h"
#include "sim/sim_bus.h"
#include "sim/uhid/dev_uhid.h"
#include "sim/uhid/uhid_bridge.h"

namespace {

using namespace txisp;
using sim::uhid::BridgedDevice;
using sim::uhid::DevUhid;
using sim::uhid::UhidBridge;
using sim::uhid::UhidEvent;

// Devices due to come back after a re-enumeration are put back at the first
// look at the bus after their delay; this is how often it looks.
constexpr int kTickMs = 10;
// How long a device may go without a hidraw node before the tool says so.
constexpr std::int64_t kNodeWarningMs = 5000;

struct Options {
    std::string Scenario;
    std::string UhidNode = "/dev/uhid";
    std::string ReadyFile;
    std::string FlashFolder;
    int Verbosity = 0;
};

class StderrSink final : public platform::TraceSink {
public:
    explicit StderrSink(platform::TraceLevel limit) : limit_(limit) {}
    void Write(platform::TraceLevel level, std::string_view line) override {
        if (level > limit_) return;
        std::fprintf(stderr, "txisp-uhid: %.*s\n", static_cast<int>(line.size()), line.data());
    }

private:
    platform::TraceLevel limit_;
};

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

const char* ClassName(hid::InterfaceClass interface_class) {
    switch (interface_class) {
        case hid::InterfaceClass::Mouse:
            return "mouse";
        case hid::InterfaceClass::Keyboard:
            return "keyboard";
        case hid::InterfaceClass::Hid:
            break;
    }
    return "hid";
}

// Which hidraw node each device got, and the ready file.
class NodeWatch {
public:
    explicit NodeWatch(std::string ready_file) : ready_file_(std::move(ready_file)) {}

    void Created(const BridgedDevice& device, std::int64_t now_ms) {
        pending_[device.Handle] = {device.BusPath, device.Setup.Name, now_ms, false};
    }
    void Removed(const BridgedDevice& device) {
        pending_.erase(device.Handle);
        nodes_.erase(device.Handle);
    }
    // Every device has its node, and the ready file is written.
    bool Settled() const { return pending_.empty() && (ready_written_ || ready_file_.empty()); }

    void Look(std::int64_t now_ms) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            Waiting& waiting = it->second;
            const auto node = sim::uhid::FindHidrawNode("/sys", "/dev", waiting.Name);
            if (!node) {
                if (!waiting.Warned && now_ms - waiting.SinceMs > kNodeWarningMs) {
                    std::fprintf(stderr,
                                 "txisp-uhid: %s has no hidraw node yet (is hid-generic "
                                 "loaded?)\n",
                                 waiting.BusPath.c_str());
                    waiting.Warned = true;
                }
                ++it;
                continue;
            }
            std::printf("node %s %s\n", waiting.BusPath.c_str(), node->c_str());
            nodes_[it->first] = {waiting.BusPath, *node};
            it = pending_.erase(it);
        }
        if (pending_.empty() && !ready_written_ && !ready_file_.empty()) WriteReadyFile();
    }

private:
    struct Waiting {
        std::string BusPath;
        std::string Name;
        std::int64_t SinceMs = 0;
        bool Warned = false;
    };

    void WriteReadyFile() {
        std::string text;
        for (const auto& [handle, node] : nodes_)
            text += node.first + " " + node.second + "\n";
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        if (Status written = platform::WriteFileAtomically(ready_file_, bytes); !written) {
            std::fprintf(stderr, "txisp-uhid: %s\n", written.message().c_str());
        }
        ready_written_ = true;
    }

    std::string ready_file_;
    bool ready_written_ = false;
    std::map<int, Waiting> pending_;
    std::map<int, std::pair<std::string, std::string>> nodes_;
};

void TraceRequest(const UhidBridge& bridge, int handle, const char* what,
                  std::span<const std::uint8_t> report, int error) {
    if (!platform::TraceActive()) return;
    const BridgedDevice* device = bridge.Find(handle);
    platform::Trace(platform::TraceLevel::Raw,
                    std::string(what) + " " + (device ? device->BusPath : "?") + ": " +
                        platform::HexBytes(report.data(), report.size()) +
                        (error != 0 ? " -> " + platform::ErrnoText(error) : ""));
}

void HandleEvent(UhidBridge& bridge, DevUhid& kernel, int handle, const UhidEvent& event) {
    Status replied = Status::Ok();
    if (event.Type == UhidEvent::Kind::GetReport) {
        const sim::uhid::GetReportReply reply =
            bridge.AnswerGetReport(handle, event.ReportNumber, event.ReportType);
        TraceRequest(bridge, handle, "GET_REPORT", reply.Data, reply.Error);
        replied = kernel.ReplyGetReport(handle, event.Id, reply.Error, reply.Data);
    } else if (event.Type == UhidEvent::Kind::SetReport) {
        const int error = bridge.AnswerSetReport(handle, event.ReportType, event.Data);
        TraceRequest(bridge, handle, "SET_REPORT", event.Data, error);
        replied = kernel.ReplySetReport(handle, event.Id, error);
    }
    if (!replied) std::fprintf(stderr, "txisp-uhid: %s\n", replied.message().c_str());
}

// Answers everything the kernel queued for one device; whether there was
// anything.
bool Drain(UhidBridge& bridge, DevUhid& kernel, int handle) {
    bool answered = false;
    for (;;) {
        auto event = kernel.Read(handle);
        if (!event) {
            std::fprintf(stderr, "txisp-uhid: %s\n", event.error().c_str());
            return answered;
        }
        if (!*event) return answered;
        HandleEvent(bridge, kernel, handle, **event);
        answered = true;
    }
}

// Each device's flash into `folder`; false (and why on stderr) when one
// cannot be written.
bool WriteFlash(const sim::SimBus& bus, const std::filesystem::path& folder) {
    bool written = true;
    for (int device = 0; device < bus.DeviceCount(); ++device) {
        const sim::SimDevice copy = bus.Device(device);
        const std::span<const std::uint8_t> flash = copy.Memory().Bytes();
        const std::filesystem::path file = folder / (std::to_string(device + 1) + ".bin");
        if (Status saved = platform::WriteFileAtomically(file, flash); !saved) {
            std::fprintf(stderr, "txisp-uhid: %s\n", saved.message().c_str());
            written = false;
        }
    }
    return written;
}

int Serve(const Options& options, int signal_fd) {
    platform::Clock& clock = platform::SteadyClock::Instance();
    sim::SimBus bus(clock);
    if (Status loaded = sim::LoadScenarioInto(bus, options.Scenario); !loaded) {
        std::fprintf(stderr, "txisp-uhid: %s\n", loaded.message().c_str());
        return 2;
    }
    NodeWatch nodes(options.ReadyFile);
    DevUhid kernel(options.UhidNode);
    UhidBridge bridge(bus, kernel, [&](const BridgedDevice& device, UhidBridge::Change change) {
        if (change == UhidBridge::Change::Destroyed) {
            std::printf("removed %s\n", device.BusPath.c_str());
            nodes.Removed(device);
            return;
        }
        const hid::HidInterfaceInfo& info = device.Info;
        std::printf("created %s %s:%s %s report %d phys %s uniq %s \"%s\"\n",
                    device.BusPath.c_str(), Hex4(info.Vid).c_str(), Hex4(info.Pid).c_str(),
                    ClassName(info.Class), info.FeatureReportByteLength, device.Setup.Phys.c_str(),
                    device.Setup.Uniq.c_str(), device.Setup.Name.c_str());
        nodes.Created(device, clock.NowMs());
    });
    const std::unique_ptr<hid::DeviceNotifications> changes = bus.RegisterUsbNotification();
    if (Status synced = bridge.Sync(); !synced) {
        std::fprintf(stderr, "txisp-uhid: %s\n", synced.message().c_str());
        // Without /dev/uhid nothing can be presented at all.
        if (bridge.Devices().empty()) {
            std::fprintf(stderr,
                         "txisp-uhid: needs the kernel's uhid driver (modprobe uhid) and write "
                         "access to %s\n",
                         options.UhidNode.c_str());
            return 1;
        }
    }

    // Whether the kernel's devices still have to catch up with the bus, and
    // whether that was put off once already.
    bool sync_owed = false;
    bool sync_put_off = false;
    for (;;) {
        std::vector<pollfd> fds = {{signal_fd, POLLIN, 0}};
        if (changes) fds.push_back({changes->PollFd(), POLLIN, 0});
        const std::vector<std::pair<int, int>> devices = kernel.PollFds();
        for (const auto& [handle, fd] : devices)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), kTickMs) < 0 && errno != EINTR) {
            std::fprintf(stderr, "txisp-uhid: poll: %s\n", platform::ErrnoText(errno).c_str());
            return 1;
        }
        if (fds[0].revents != 0) break;
        const std::size_t first_device = fds.size() - devices.size();
        bool answered = false;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (fds[first_device + i].revents != 0)
                answered = Drain(bridge, kernel, devices[i].first) || answered;
        }
        bus.Poll();
        // Without a registration, every turn looks at the bus.
        if (!changes || !changes->ReadEvents().empty()) sync_owed = true;
        // The kernel looks at a device again when the caller of a request
        // wakes up: one destroyed before then turns the answer just given
        // into EIO, and the request that sent a device off the bus would
        // fail. So the kernel's devices follow the bus in a turn that
        // answered nothing, or at the latest in the turn after.
        if (sync_owed && answered && !sync_put_off) {
            sync_put_off = true;
        } else if (sync_owed) {
            sync_owed = false;
            sync_put_off = false;
            if (Status synced = bridge.Sync(); !synced) {
                std::fprintf(stderr, "txisp-uhid: %s\n", synced.message().c_str());
            }
        }
        if (!nodes.Settled()) nodes.Look(clock.NowMs());
        std::fflush(stdout);
    }
    if (!options.FlashFolder.empty() && !WriteFlash(bus, options.FlashFolder)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Presents the devices of a simulator scenario as real HID devices through "
        "/dev/uhid, until interrupted."};
    app.add_option("scenario", options.Scenario, "scenario file (JSON)")->required();
    app.add_option("--uhid", options.UhidNode, "the uhid device node")->capture_default_str();
    app.add_option("--ready-file", options.ReadyFile,
                   "write FILE once every device has its hidraw node");
    app.add_option("--flash-folder", options.FlashFolder,
                   "on the way out, write each device's flash to DIR/<n>.bin");
    app.add_flag("-v,--verbose", options.Verbosity, "trace the simulator (-vv: every report)");
    CLI11_PARSE(app, argc, argv);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::unique_ptr<StderrSink> sink;
    if (options.Verbosity > 0) {
        sink = std::make_unique<StderrSink>(options.Verbosity > 1 ? platform::TraceLevel::Raw
                                                                  : platform::TraceLevel::Debug);
        platform::SetTraceSink(sink.get());
    }

    // The signals arrive through a descriptor, so the loop that waits on the
    // devices notices them too.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const platform::UniqueFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signal_fd.valid()) {
        std::fprintf(stderr, "txisp-uhid: signalfd: %s\n", platform::ErrnoText(errno).c_str());
        return 1;
    }
    const int code = Serve(options, signal_fd.get());
    platform::SetTraceSink(nullptr);
    return code;
}
