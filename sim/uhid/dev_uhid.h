#pragma once

// The kernel side of the bridge through /dev/uhid: each device has a
// descriptor of its own on the node, on which the kernel queues its events
// (start, open, the report requests) and the replies go back.

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "sim/uhid/uhid_kernel.h"

namespace txisp::sim::uhid {

// One event the kernel queued for a device.
struct UhidEvent {
    enum class Kind { Start, Stop, Open, Close, Output, GetReport, SetReport, Other };
    Kind Type = Kind::Other;
    std::uint32_t Id = 0;  // the request id a reply must carry
    std::uint8_t ReportNumber = 0;
    UhidReportType ReportType = UhidReportType::Feature;
    std::vector<std::uint8_t> Data;  // SET_REPORT and OUTPUT: the report, report-ID byte first
};

class DevUhid final : public UhidKernel {
public:
    explicit DevUhid(std::filesystem::path node = "/dev/uhid");
    ~DevUhid() override;

    Result<int> Create(const UhidDeviceSetup& setup) override;
    void Destroy(int handle) override;

    // The device descriptors to wait on, by handle.
    std::vector<std::pair<int, int>> PollFds() const;

    // The next event of the device; nullopt when none is queued.
    Result<std::optional<UhidEvent>> Read(int handle);
    Status ReplyGetReport(int handle, std::uint32_t id, int error,
                          std::span<const std::uint8_t> data);
    Status ReplySetReport(int handle, std::uint32_t id, int error);

private:
    std::filesystem::path node_;
    std::map<int, platform::UniqueFd> devices_;
    int next_handle_ = 1;
    // Devices on their way out of the kernel (see Destroy).
    std::vector<std::future<void>> leaving_;
};

// The hidraw node the kernel made for the device named `name` ("/dev/hidraw3"),
// looked up by HID_NAME under <sysfs_root>/class/hidraw; nullopt while there
// is none (the kernel adds it a few milliseconds after the device).
std::optional<std::string> FindHidrawNode(const std::filesystem::path& sysfs_root,
                                          const std::filesystem::path& dev_root,
                                          const std::string& name);

}  // namespace txisp::sim::uhid
