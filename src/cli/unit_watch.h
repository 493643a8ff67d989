#pragma once

// Telling units apart on a production line: which units are on the bus,
// which have had their run and are still plugged in, and a backend through
// which the window's search sees one unit only, so that a Start can never
// reach a unit it was not meant for. A unit is its USB port
// (hid::UsbPortOf), so that its application's and its boot loader's
// interfaces are one unit.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/device_selection.h"
#include "firmware/chip_data.h"
#include "hid/hid_backend.h"

namespace txisp::cli {

// The interfaces a Start would take: the identities the window searches
// (the VID and PID boxes, then the chip's boot-loader identity) with the
// chip's report length.
struct UnitMatch {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> Identities;
    int ReportLength = 0;
};

UnitMatch UnitMatchFor(std::uint16_t vid, std::uint16_t pid, firmware::ChipFamily family);

struct UnitSighting {
    std::string Key;
    // The unit's first matching interface, as the device list shows it.
    std::string PhysicalPath;
    std::string Path;
};

struct BusView {
    // Every unit with any HID interface on the bus, matching or not: a unit
    // that came back under another identity is still plugged in.
    std::set<std::string> Present;
    // Units with an interface a Start would take, in enumeration order.
    std::vector<UnitSighting> Matching;
    // Matching interfaces the user may not open.
    std::vector<std::string> Refused;
    // Units with an interface a Start would take that the selection leaves
    // out, in enumeration order; nothing of theirs is opened.
    std::vector<UnitSighting> NotSelected;
};

BusView LookAtBus(hid::HidBackend& backend, const UnitMatch& match,
                  const app::DeviceSelection& selection = {});

// The units that have had their run and have not been taken away since. A
// unit counts as taken away once it has stayed off the bus for the settle
// time: a mode switch or the return to user mode may take it off the bus for
// a moment, and it comes back at the same port.
class UnitLedger {
public:
    explicit UnitLedger(std::int64_t settle_ms) : settle_ms_(settle_ms) {}

    void MarkHandled(const std::string& key);
    bool IsHandled(const std::string& key) const;
    // Takes note of the units present now; the handled units that have now
    // been away for the settle time are forgotten and returned.
    std::vector<std::string> Update(const std::set<std::string>& present, std::int64_t now_ms);
    // When the next unit that is away would count as taken away, from now;
    // nullopt when none is away.
    std::optional<std::int64_t> NextRemovalInMs(std::int64_t now_ms) const;

private:
    std::int64_t settle_ms_;
    // Since when each handled unit has been away; nullopt while present.
    std::map<std::string, std::optional<std::int64_t>> handled_;
};

// A backend whose enumeration shows the interfaces of one unit, or none;
// transfers and notifications are the underlying backend's.
class SingleUnitBackend final : public hid::HidBackend {
public:
    explicit SingleUnitBackend(hid::HidBackend& backend) : backend_(backend) {}

    // nullopt: no unit is shown.
    void Show(std::optional<std::string> unit);

    std::vector<hid::HidInterfaceInfo> Enumerate(hid::InterfaceClass interface_class) override;
    std::optional<std::string> ProbeOpen(const std::string& path) override;
    hid::TransferResult SetFeature(const std::string& path,
                                   std::span<const std::uint8_t> report) override;
    hid::TransferResult GetFeature(const std::string& path,
                                   std::span<std::uint8_t> report) override;
    hid::OpenedConnection Open(const std::string& path) override;
    std::unique_ptr<hid::DeviceNotifications> RegisterUsbNotification() override;

private:
    hid::HidBackend& backend_;
    mutable std::mutex mutex_;
    std::optional<std::string> shown_;
};

}  // namespace txisp::cli
