#include "sim/uhid/uhid_bridge.h"

#include <errno.h>

#include <algorithm>
#include <array>

#include "sim/uhid/uhid_report_descriptor.h"

namespace txisp::sim::uhid {
namespace {

constexpr std::array<hid::InterfaceClass, 3> kClasses = {
    hid::InterfaceClass::Hid, hid::InterfaceClass::Mouse, hid::InterfaceClass::Keyboard};

}  // namespace

UhidDeviceSetup SetupFor(const SimDevice& device, int device_index,
                         const hid::HidInterfaceInfo& info) {
    UhidDeviceSetup setup;
    // The bus path makes the name unique, so a device's hidraw node can be
    // found by it.
    setup.Name = "txisp-uhid " + device.Config().Chip +
                 (device.Mode() == DeviceMode::BootLoader ? " boot loader " : " application ") +
                 info.Path;
    setup.Phys = info.PhysicalPath;
    // A USB serial number belongs to the device, so every interface carries
    // the same one; a device without one still gets a unique id.
    setup.Uniq =
        info.Serial.empty() ? "txisp-uhid-" + std::to_string(device_index + 1) : info.Serial;
    setup.Vid = info.Vid;
    setup.Pid = info.Pid;
    setup.Version = info.Version;
    setup.ReportDescriptor =
        ReportDescriptorFor(info.Class, info.FeatureReportByteLength, info.FeatureReportId);
    return setup;
}

UhidBridge::UhidBridge(SimBus& bus, UhidKernel& kernel, Listener listener)
    : bus_(bus), kernel_(kernel), listener_(std::move(listener)) {}

UhidBridge::~UhidBridge() {
    for (const auto& [path, device] : devices_)
        kernel_.Destroy(device.Handle);
}

Status UhidBridge::Sync() {
    bus_.Poll();
    std::map<std::string, hid::HidInterfaceInfo> present;
    for (const hid::InterfaceClass interface_class : kClasses) {
        for (hid::HidInterfaceInfo& info : bus_.Enumerate(interface_class))
            present.emplace(info.Path, std::move(info));
    }
    for (auto it = devices_.begin(); it != devices_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        kernel_.Destroy(it->second.Handle);
        if (listener_) listener_(it->second, Change::Destroyed);
        it = devices_.erase(it);
    }
    std::erase_if(refused_, [&](const std::string& path) { return !present.contains(path); });

    // Device by device in plugging order, so the kernel numbers the nodes
    // the way the bus lists them.
    Status status = Status::Ok();
    const int count = bus_.DeviceCount();
    for (int device = 0; device < count; ++device) {
        for (const std::string& path : bus_.PathsOf(device)) {
            const auto info = present.find(path);
            if (info == present.end() || devices_.contains(path) || refused_.contains(path)) {
                continue;
            }
            Status created = Create(device, info->second);
            if (!created) {
                refused_.insert(path);
                if (status) status = created;
            }
        }
    }
    return status;
}

Status UhidBridge::Create(int device, const hid::HidInterfaceInfo& info) {
    const SimDevice copy = bus_.Device(device);
    BridgedDevice bridged;
    bridged.BusPath = info.Path;
    bridged.Info = info;
    bridged.Setup = SetupFor(copy, device, info);
    Result<int> handle = kernel_.Create(bridged.Setup);
    if (!handle) return handle.status().Context("create " + bridged.Setup.Name);
    bridged.Handle = *handle;
    const auto [it, inserted] = devices_.emplace(info.Path, std::move(bridged));
    if (listener_) listener_(it->second, Change::Created);
    return Status::Ok();
}

GetReportReply UhidBridge::AnswerGetReport(int handle, std::uint8_t report_number,
                                           UhidReportType report_type) {
    const BridgedDevice* device = Find(handle);
    if (device == nullptr) return {ENODEV, {}};
    // The simulated firmware answers feature reports only.
    if (report_type != UhidReportType::Feature) return {EIO, {}};
    // The host's buffer length does not travel with the request: the reply
    // is the whole report, and the kernel hands the caller what fits.
    std::vector<std::uint8_t> report(
        static_cast<std::size_t>(std::max(1, device->Info.FeatureReportByteLength)), 0);
    report[0] = report_number;
    if (!bus_.GetFeature(device->BusPath, report)) return {EIO, {}};
    return {0, std::move(report)};
}

int UhidBridge::AnswerSetReport(int handle, UhidReportType report_type,
                                std::span<const std::uint8_t> data) {
    const BridgedDevice* device = Find(handle);
    if (device == nullptr) return ENODEV;
    if (report_type != UhidReportType::Feature || data.empty()) return EIO;
    return bus_.SetFeature(device->BusPath, data) ? 0 : EIO;
}

std::vector<BridgedDevice> UhidBridge::Devices() const {
    std::vector<BridgedDevice> devices;
    for (const auto& [path, device] : devices_)
        devices.push_back(device);
    return devices;
}

const BridgedDevice* UhidBridge::Find(int handle) const {
    for (const auto& [path, device] : devices_) {
        if (device.Handle == handle) return &device;
    }
    return nullptr;
}

}  // namespace txisp::sim::uhid
