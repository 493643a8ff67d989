/*
 * Simulates a USB bus of HID devices behind the same interfaces the host code uses: enumeration,
 * opening, feature reports and arrival or removal notifications. Each plugged device lives in a
 * Slot whose index is its device number. It gets a fresh bus address on every attach, and
 * "sim:<address>/<interface>" paths resolve only while that address is current. Public calls take
 * mutex_ and run ApplyDue first, so pending drops, re-attaches and timeline actions take effect on
 * the bus clock before anything else. Transfers pass the report to SimDevice, log to a bounded
 * transcript, and may trigger re-enumeration or fault injection.
 */
#include "sim/sim_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/trace.h"
#include "sim/sim_events.h"

namespace txisp::sim {
namespace {

// Record's arguments for a transfer that reached no device, or failed.
constexpr int kNoDevice = -1;
// Passed as the ok argument of Record, for readability at the call sites.
constexpr bool kFailed = false;

// Address 5 and interface 1 give "sim:5/1"; ParsePath reverses this.
std::string InterfacePath(int address, int interface) {
    return "sim:" + std::to_string(address) + "/" + std::to_string(interface);
}

// address and interface of "sim:<address>/<interface>"; nullopt otherwise.
std::optional<std::pair<int, int>> ParsePath(std::string_view path) {
    // Both numbers must fill their parts exactly: "sim:5/1x" and "sim:5" are rejected. Negative
    // numbers parse, and Resolve then matches no slot.
    constexpr std::string_view kPrefix = "sim:";
    if (!path.starts_with(kPrefix)) return std::nullopt;
    path.remove_prefix(kPrefix.size());
    int address = 0;
    int interface = 0;
    const char* end = path.data() + path.size();
    auto [slash, error] = std::from_chars(path.data(), end, address);
    if (error != std::errc() || slash == end || *slash != '/') return std::nullopt;
    auto [rest, error2] = std::from_chars(slash + 1, end, interface);
    if (error2 != std::errc() || rest != end) return std::nullopt;
    return std::pair{address, interface};
}

// Four upper-case hex digits, zero-padded: 0x1A2 gives "01A2".
std::string Hex4(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

}  // namespace

// A device can be powered but unaddressed: between a re-enumerating drop and its re-attach,
// Powered stays true while Address is empty.
struct SimBus::Slot {
    explicit Slot(SimDevice device) : Device(std::move(device)) {}

    SimDevice Device;
    bool Powered = true;
    std::optional<int> Address;
    // Zeroed on detach while ListedInterfaces keeps its entries, so Resolve fails for every path
    // of a detached device and Publish sends events only while it is attached.
    int AttachedInterfaces = 0;
    // The identity and interfaces the device enumerated with; they change
    // only when it enumerates anew, though the firmware behind them may
    // change first.
    std::uint16_t ListedVid = 0;
    std::uint16_t ListedPid = 0;
    std::vector<SimInterface> ListedInterfaces;
    // A re-enumerating switch that has not dropped the device yet.
    std::optional<std::int64_t> DetachAtMs;
    // Set by ApplyDue when a scheduled drop happens; cleared by Attach and PowerOff.
    std::optional<std::int64_t> AttachAtMs;
    // The configured timeline's actions still to come, on the bus clock.
    std::deque<TimedPlug> Timeline;
    // Transfers counts every counted transfer, for faults.UnplugAfter; Sends and Receives count
    // each direction for FailSend and FailReceive; Opens counts open attempts, read by OpensOf.
    int Transfers = 0;
    int Sends = 0;
    int Receives = 0;
    int Opens = 0;
};

// virtual_clock_ is null unless the clock is a VirtualClock; Wait relies on this to choose between
// advancing and sleeping.
SimBus::SimBus(platform::Clock& clock)
    : clock_(clock), virtual_clock_(dynamic_cast<platform::VirtualClock*>(&clock)) {}

SimBus::~SimBus() = default;

// The returned index is the device number used by every other call.
Result<int> SimBus::Plug(SimDeviceConfig config) {
    std::lock_guard lock(mutex_);
    const int index = static_cast<int>(slots_.size());
    // A config without interfaces gets one default interface.
    if (config.Interfaces.empty()) config.Interfaces.emplace_back();
    // The first device defaults to port "sim-usb-1", giving interface 0 the physical path
    // "sim-usb-1/input0".
    const std::string port =
        config.Port.empty() ? "sim-usb-" + std::to_string(index + 1) : config.Port;
    for (std::size_t i = 0; i < config.Interfaces.size(); ++i) {
        SimInterface& interface = config.Interfaces[i];
        if (interface.PhysicalPath.empty())
            interface.PhysicalPath = port + "/input" + std::to_string(i);
        if (interface.Serial.empty()) interface.Serial = config.Serial;
    }
    // Copied before config is moved into Create. If Create fails, no slot is added and the index
    // is not used.
    const std::vector<TimedPlug> timeline = config.Timeline;
    Result<SimDevice> device = SimDevice::Create(std::move(config));
    if (!device) return device.status();
    Slot& slot = slots_.emplace_back(std::move(*device));
    const std::int64_t now = clock_.NowMs();
    // Timeline times are turned from offsets into bus-clock times, counted from this Plug.
    for (const TimedPlug& action : timeline)
        slot.Timeline.push_back({now + action.AtMs, action.Action});
    if (!timeline.empty() && timeline.front().Action == PlugAction::Plug) {
        // Not plugged in yet: powered up by its first timed plug.
        slot.Powered = false;
    } else {
        slot.Device.PowerOn();
        Attach(index);
    }
    return index;
}

// Bounds-checked and locked; PowerOff itself assumes the lock is held, so ApplyDue can call it.
void SimBus::Unplug(int device) {
    std::lock_guard lock(mutex_);
    if (device < 0 || device >= static_cast<int>(slots_.size())) return;
    PowerOff(device);
}

void SimBus::PowerOff(int device) {
    Slot& slot = slots_[static_cast<std::size_t>(device)];
    if (!slot.Powered) return;
    Detach(device);
    slot.Powered = false;
    // Pending drop and re-attach are cancelled, so ApplyDue cannot bring the device back while it
    // is unpowered.
    slot.DetachAtMs.reset();
    slot.AttachAtMs.reset();
}

void SimBus::Replug(int device) {
    std::lock_guard lock(mutex_);
    if (device < 0 || device >= static_cast<int>(slots_.size())) return;
    PowerOn(device);
}

// Called with mutex_ held, from Replug or a timed plug action; it does nothing for a device
// already powered.
void SimBus::PowerOn(int device) {
    Slot& slot = slots_[static_cast<std::size_t>(device)];
    if (slot.Powered) return;
    slot.Powered = true;
    slot.Device.PowerOn();
    Attach(device);
}

void SimBus::Reenumerate(int device) {
    std::lock_guard lock(mutex_);
    if (device < 0 || device >= static_cast<int>(slots_.size())) return;
    // Only a device that is attached now re-enumerates. Any pending drop is cancelled, and the
    // device comes back at once under a new address.
    if (!slots_[static_cast<std::size_t>(device)].Address) return;
    slots_[static_cast<std::size_t>(device)].DetachAtMs.reset();
    Detach(device);
    Attach(device);
}

int SimBus::DeviceCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(slots_.size());
}

bool SimBus::IsPresent(int device) const {
    std::lock_guard lock(mutex_);
    return device >= 0 && device < static_cast<int>(slots_.size()) &&
           slots_[static_cast<std::size_t>(device)].Address.has_value();
}

std::vector<std::string> SimBus::PathsOf(int device) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    if (device < 0 || device >= static_cast<int>(slots_.size())) return paths;
    const Slot& slot = slots_[static_cast<std::size_t>(device)];
    if (!slot.Address) return paths;
    for (int i = 0; i < slot.AttachedInterfaces; ++i)
        paths.push_back(InterfacePath(*slot.Address, i));
    return paths;
}

// Returns a copy of the device's state; at() throws std::out_of_range for a bad index instead of
// returning a default.
SimDevice SimBus::Device(int device) const {
    std::lock_guard lock(mutex_);
    return slots_.at(static_cast<std::size_t>(device)).Device;
}

int SimBus::OpensOf(int device) const {
    std::lock_guard lock(mutex_);
    if (device < 0 || device >= static_cast<int>(slots_.size())) return 0;
    return slots_[static_cast<std::size_t>(device)].Opens;
}

std::vector<Transfer> SimBus::Transcript() const {
    std::lock_guard lock(mutex_);
    return {transcript_.begin(), transcript_.end()};
}

void SimBus::ClearTranscript() {
    std::lock_guard lock(mutex_);
    transcript_.clear();
}

// Lets timed drops, re-attaches and timeline actions happen when no host call is made.
void SimBus::Poll() {
    std::lock_guard lock(mutex_);
    ApplyDue(clock_.NowMs());
}

// Reports the identity and interfaces recorded at attach time, not the device's current ones; the
// version is the memory's AppVersion only in application mode, otherwise 0.
std::vector<hid::HidInterfaceInfo> SimBus::Enumerate(hid::InterfaceClass interface_class) {
    std::lock_guard lock(mutex_);
    ApplyDue(clock_.NowMs());
    std::vector<hid::HidInterfaceInfo> found;
    for (const Slot& slot : slots_) {
        if (!slot.Address) continue;
        const SimDevice& device = slot.Device;
        const std::vector<SimInterface>& interfaces = slot.ListedInterfaces;
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            const SimInterface& interface = interfaces[i];
            if (interface.Class != interface_class) continue;
            hid::HidInterfaceInfo info;
            info.Path = InterfacePath(*slot.Address, static_cast<int>(i));
            info.Class = interface.Class;
            info.Vid = slot.ListedVid;
            info.Pid = slot.ListedPid;
            info.Version =
                device.Mode() == DeviceMode::Application ? device.Memory().AppVersion() : 0;
            info.FeatureReportByteLength = interface.ReportLength;
            info.FeatureReportId = interface.ReportId;
            info.PhysicalPath = interface.PhysicalPath;
            info.Serial = interface.Serial;
            found.push_back(std::move(info));
        }
    }
    return found;
}

// Each probe counts as an open, including one that fails because of the interface's open error.
std::optional<std::string> SimBus::ProbeOpen(const std::string& path) {
    std::lock_guard lock(mutex_);
    ApplyDue(clock_.NowMs());
    const Target target = Resolve(path);
    if (target.Device < 0) return platform::ErrnoText(ENODEV);
    Slot& slot = slots_[static_cast<std::size_t>(target.Device)];
    ++slot.Opens;
    // Resolve has checked the interface index against AttachedInterfaces, so the index is within
    // the device's interface list.
    return slot.Device.Interfaces()[static_cast<std::size_t>(target.Interface)].OpenError;
}

// Unheld transfers count one open each, as an open-transfer-close would.
hid::TransferResult SimBus::SetFeature(const std::string& path,
                                       std::span<const std::uint8_t> report) {
    return Set(path, report, OpenCount::EachTransfer);
}

hid::TransferResult SimBus::GetFeature(const std::string& path, std::span<std::uint8_t> report) {
    return Get(path, report, OpenCount::EachTransfer);
}

namespace {

// A node held open: the transfers go to the interface the path named when it
// was opened, and fail once the device has left that address.
class SimConnection final : public hid::HidConnection {
public:
    // Holds a reference to the bus, so the bus must outlive every connection it hands out.
    SimConnection(SimBus& bus, std::string path) : bus_(bus), path_(std::move(path)) {}

    hid::TransferResult SetFeature(std::span<const std::uint8_t> report) override {
        return bus_.SetFeatureHeld(path_, report);
    }
    hid::TransferResult GetFeature(std::span<std::uint8_t> report) override {
        return bus_.GetFeatureHeld(path_, report);
    }

private:
    SimBus& bus_;
    std::string path_;
};

}  // namespace

// The open is counted even when it fails with EACCES, as ProbeOpen does.
hid::OpenedConnection SimBus::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    ApplyDue(clock_.NowMs());
    const Target target = Resolve(path);
    if (target.Device < 0) return {nullptr, ENODEV};
    Slot& slot = slots_[static_cast<std::size_t>(target.Device)];
    ++slot.Opens;
    if (slot.ListedInterfaces[static_cast<std::size_t>(target.Interface)].OpenError)
        return {nullptr, EACCES};
    // The connection stores the path, not the slot. After a re-enumeration the path names an
    // address no device holds, and its transfers fail with ENODEV.
    return {std::make_unique<SimConnection>(*this, path), 0};
}

hid::TransferResult SimBus::SetFeatureHeld(const std::string& path,
                                           std::span<const std::uint8_t> report) {
    return Set(path, report, OpenCount::None);
}

hid::TransferResult SimBus::GetFeatureHeld(const std::string& path,
                                           std::span<std::uint8_t> report) {
    return Get(path, report, OpenCount::None);
}

// The latency wait runs before mutex_ is taken, so a slow device does not block other callers.
// LatencyOf takes the lock on its own.
hid::TransferResult SimBus::Set(const std::string& path, std::span<const std::uint8_t> report,
                                OpenCount opens) {
    Wait(LatencyOf(path));
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_.NowMs();
    ApplyDue(now);
    const Target target = Resolve(path);
    if (target.Device < 0) {
        Record(TransferDirection::Set, path, report, kFailed, kNoDevice, now);
        return hid::TransferResult::Failed(ENODEV);
    }
    Slot& slot = slots_[static_cast<std::size_t>(target.Device)];
    // Each failure path below records the transfer, so the transcript also shows refused ones.
    if (opens == OpenCount::EachTransfer) ++slot.Opens;
    const SimInterface& interface =
        slot.ListedInterfaces[static_cast<std::size_t>(target.Interface)];
    if (interface.OpenError) {
        Record(TransferDirection::Set, path, report, kFailed, target.Device, now);
        return hid::TransferResult::Failed(EACCES);
    }
    // On its way off the bus the device answers nothing.
    if (slot.DetachAtMs) {
        Record(TransferDirection::Set, path, report, kFailed, target.Device, now);
        return hid::TransferResult::Failed(EPIPE);
    }
    // A report of another length than the interface's, or under another
    // report ID, is stalled by the device.
    const bool ok = CountTransfer(slot, TransferDirection::Set) &&
                    static_cast<int>(report.size()) == interface.ReportLength &&
                    report[0] == interface.ReportId;
    ModeChange change = ModeChange::None;
    // Taken before Receive so HandleModeChange can tell whether this request changed the identity
    // the device enumerates with.
    const bool had_boot_identity = slot.Device.UsesBootIdentity();
    // The first byte is the report ID; the device sees only the bytes after it.
    if (ok) change = slot.Device.Receive(report.subspan(1), now);
    Record(TransferDirection::Set, path, report, ok, target.Device, now);
    HandleModeChange(target.Device, had_boot_identity, change, now);
    AfterTransfer(target.Device);
    return ok ? hid::TransferResult::Done() : hid::TransferResult::Failed(EPIPE);
}

// Same flow as Set, except that an interface with an open error skips the detach check and
// CountTransfer. It is recorded as failed and returns EACCES before AfterTransfer, so it never
// counts toward unplug_after.
hid::TransferResult SimBus::Get(const std::string& path, std::span<std::uint8_t> report,
                                OpenCount opens) {
    Wait(LatencyOf(path));
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_.NowMs();
    ApplyDue(now);
    const Target target = Resolve(path);
    if (target.Device < 0) {
        Record(TransferDirection::Get, path, {}, kFailed, kNoDevice, now);
        return hid::TransferResult::Failed(ENODEV);
    }
    Slot& slot = slots_[static_cast<std::size_t>(target.Device)];
    if (opens == OpenCount::EachTransfer) ++slot.Opens;
    const SimInterface& interface =
        slot.ListedInterfaces[static_cast<std::size_t>(target.Interface)];
    if (!interface.OpenError && slot.DetachAtMs) {
        Record(TransferDirection::Get, path, {}, kFailed, target.Device, now);
        return hid::TransferResult::Failed(EPIPE);
    }
    const bool ok = !interface.OpenError && CountTransfer(slot, TransferDirection::Get) &&
                    static_cast<int>(report.size()) == interface.ReportLength &&
                    report[0] == interface.ReportId;
    // The answer is written into the caller's buffer after the report ID byte, and the filled
    // report is what the transcript records.
    if (ok) slot.Device.Answer(report.subspan(1), now);
    Record(TransferDirection::Get, path, ok ? report : std::span<std::uint8_t>(), ok, target.Device,
           now);
    if (interface.OpenError) return hid::TransferResult::Failed(EACCES);
    AfterTransfer(target.Device);
    return ok ? hid::TransferResult::Done() : hid::TransferResult::Failed(EPIPE);
}

// The queue is created before taking the lock. The bus keeps only a weak reference, so dropping
// the returned notifications object ends delivery, and Publish then prunes the entry.
std::unique_ptr<hid::DeviceNotifications> SimBus::RegisterUsbNotification() {
    std::shared_ptr<SimEventQueue> queue = SimEventQueue::Create();
    if (!queue) return nullptr;
    std::lock_guard lock(mutex_);
    listeners_.push_back(queue);
    return std::make_unique<SimNotifications>(std::move(queue));
}

// Per slot, a due drop comes first, then a due re-attach, then timeline actions. The re-attach
// time counts from the scheduled drop time, not from now: a drop at 100 with a 500 ms delay,
// polled at 800, detaches and re-attaches in this one pass.
void SimBus::ApplyDue(std::int64_t now_ms) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        const int device = static_cast<int>(i);
        if (slot.DetachAtMs && *slot.DetachAtMs <= now_ms) {
            Detach(device);
            slot.AttachAtMs = *slot.DetachAtMs + slot.Device.Config().ReenumerateDelayMs;
            slot.DetachAtMs.reset();
        }
        if (slot.Powered && slot.AttachAtMs && *slot.AttachAtMs <= now_ms) Attach(device);
        // Every due action runs in order, so a plug and an unplug both past due leave the device
        // as the last one set it.
        while (!slot.Timeline.empty() && slot.Timeline.front().AtMs <= now_ms) {
            const PlugAction action = slot.Timeline.front().Action;
            slot.Timeline.pop_front();
            if (action == PlugAction::Plug) {
                PowerOn(device);
            } else {
                PowerOff(device);
            }
        }
    }
}

void SimBus::Attach(int device) {
    Slot& slot = slots_[static_cast<std::size_t>(device)];
    // Every attach takes a new address, even for the same device, so paths from an earlier attach
    // stop resolving.
    slot.Address = next_address_++;
    slot.ListedVid = slot.Device.Vid();
    slot.ListedPid = slot.Device.Pid();
    slot.ListedInterfaces = slot.Device.Interfaces();
    slot.AttachedInterfaces = static_cast<int>(slot.ListedInterfaces.size());
    slot.AttachAtMs.reset();
    platform::Trace(platform::TraceLevel::Debug,
                    "sim: device " + std::to_string(device) + " enumerates as " +
                        Hex4(slot.Device.Vid()) + ":" + Hex4(slot.Device.Pid()) + " at address " +
                        std::to_string(*slot.Address));
    // Published after AttachedInterfaces is set, since Publish sends one event per attached
    // interface.
    Publish(device, hid::DeviceChangeKind::Arrival);
}

void SimBus::Detach(int device) {
    Slot& slot = slots_[static_cast<std::size_t>(device)];
    if (!slot.Address) return;
    // Published before the address is cleared, because Publish builds the removal paths from it.
    Publish(device, hid::DeviceChangeKind::Removal);
    platform::Trace(platform::TraceLevel::Debug, "sim: device " + std::to_string(device) +
                                                     " leaves address " +
                                                     std::to_string(*slot.Address));
    slot.Address.reset();
    slot.AttachedInterfaces = 0;
}

void SimBus::Publish(int device, hid::DeviceChangeKind kind) {
    const Slot& slot = slots_[static_cast<std::size_t>(device)];
    // Expired listeners are pruned here, so the list does not grow with notification objects that
    // were dropped.
    std::erase_if(listeners_, [](const auto& listener) { return listener.expired(); });
    for (const std::weak_ptr<SimEventQueue>& listener : listeners_) {
        const std::shared_ptr<SimEventQueue> queue = listener.lock();
        if (!queue) continue;
        for (int i = 0; i < slot.AttachedInterfaces; ++i)
            queue->Push({kind, InterfacePath(*slot.Address, i)});
    }
}

// Returns a default Target when nothing matches; callers test Device < 0 for that case.
SimBus::Target SimBus::Resolve(const std::string& path) const {
    const auto parsed = ParsePath(path);
    if (!parsed) return {};
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        if (slot.Address == parsed->first && parsed->second >= 0 &&
            parsed->second < slot.AttachedInterfaces)
            return {static_cast<int>(i), parsed->second};
    }
    return {};
}

int SimBus::LatencyOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const Target target = Resolve(path);
    if (target.Device < 0) return 0;
    // An unresolved path has no latency, so transfers to a gone device fail at once.
    return slots_[static_cast<std::size_t>(target.Device)].Device.Config().Faults.LatencyMs;
}

void SimBus::Wait(int ms) {
    if (ms <= 0) return;
    // The device's time is not a wait of the host's: a virtual clock moves
    // on without recording one.
    if (virtual_clock_ != nullptr) {
        // With a virtual clock the latency advances bus time instead of sleeping, so timed drops
        // still fall due.
        virtual_clock_->Advance(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// FailSend N fails only the Nth send: with 3, sends 1, 2 and 4 pass. A value of 0 never matches,
// because the counters start at 1 after the increment.
bool SimBus::CountTransfer(Slot& slot, TransferDirection direction) {
    const SimFaults& faults = slot.Device.Config().Faults;
    ++slot.Transfers;
    if (direction == TransferDirection::Set) return ++slot.Sends != faults.FailSend;
    return ++slot.Receives != faults.FailReceive;
}

void SimBus::AfterTransfer(int device) {
    Slot& slot = slots_[static_cast<std::size_t>(device)];
    const int unplug_after = slot.Device.Config().Faults.UnplugAfter;
    // Equality makes this fire once, when the Nth counted transfer completes; with 4, the device
    // powers off right after its fourth.
    if (unplug_after > 0 && slot.Transfers == unplug_after) PowerOff(device);
}

// Only stores the record; bytes are written when a device switches to its application (see
// HandleModeChange).
void SimBus::RecordChipBytes(ChipBytesRecord record) {
    std::lock_guard lock(mutex_);
    chip_record_ = std::move(record);
}

// {"port": ..., "physical_path": ..., "serial": ..., "bytes": "0A1B", "at_ms": ...}: the port
// the device is plugged into (its first interface's physical path without the
// interface part), the bytes as upper-case hex.
void SimBus::WriteChipBytes(const Slot& slot, std::int64_t now_ms) const {
    // Called with mutex_ held.
    const std::span<const std::uint8_t> memory = slot.Device.Memory().Bytes();
    const ChipBytesRecord& record = *chip_record_;
    // A record reaching past the chip's memory writes nothing: address 0x10 with 4 bytes needs at
    // least 0x14 bytes of memory.
    if (record.Address + record.Length > memory.size()) return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string bytes;
    for (const std::uint8_t byte : memory.subspan(record.Address, record.Length)) {
        bytes += kDigits[byte >> 4];
        bytes += kDigits[byte & 0xF];
    }
    const SimInterface& first = slot.ListedInterfaces.front();
    const nlohmann::json line{
        {"port", first.PhysicalPath.substr(0, first.PhysicalPath.rfind("/input"))},
        {"physical_path", first.PhysicalPath},
        {"serial", first.Serial},
        {"bytes", bytes},
        {"at_ms", now_ms},
    };
    const std::string text = line.dump() + "\n";
    // Opened in append mode for each write, so every switch adds one JSON line. An open failure is
    // ignored, and the transfer still succeeds.
    const int fd = ::open(record.File.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void SimBus::HandleModeChange(int device, bool had_boot_identity, ModeChange change,
                              std::int64_t now_ms) {
    if (change == ModeChange::None) return;
    Slot& slot = slots_[static_cast<std::size_t>(device)];
    // Bytes are recorded only for a switch to an intact application on a device that has listed
    // interfaces, since WriteChipBytes reads the first one.
    if (change == ModeChange::ToApplication && chip_record_ && slot.Device.ApplicationIntact() &&
        !slot.ListedInterfaces.empty())
        WriteChipBytes(slot, now_ms);
    const SimDeviceConfig& config = slot.Device.Config();
    const bool identity_changed = had_boot_identity != slot.Device.UsesBootIdentity();
    // A drop follows when the switch style is re-enumerate, or when the identity changed, since a
    // new identity must be listed under a new enumeration.
    if (config.Switch != SwitchStyle::Reenumerate && !identity_changed) return;
    // The drop comes after the answer to the request that caused it.
    slot.DetachAtMs = now_ms + config.DropDelayMs;
    // With a drop delay of 0 the device detaches in this same call, after the transfer was
    // recorded, and with a zero re-enumerate delay it re-attaches at once.
    ApplyDue(now_ms);
}

void SimBus::Record(TransferDirection direction, const std::string& path,
                    std::span<const std::uint8_t> report, bool ok, int device,
                    std::int64_t now_ms) {
    transcript_.push_back({direction, path, std::vector<std::uint8_t>(report.begin(), report.end()),
                           now_ms, ok, device});
    // The transcript keeps only the newest kTranscriptLimit transfers, dropping the oldest.
    if (transcript_.size() > kTranscriptLimit) transcript_.pop_front();
}

}  // namespace txisp::sim
