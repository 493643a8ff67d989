/*
 * Lists the HID interfaces that answer either to the application's VID/PID or to some chip
 * family's boot-loader identity. ListMatchingInterfaces walks the backend's enumeration one class
 * at a time. It keeps the matching interfaces that the selection takes, guesses each one's family,
 * and probes whether it opens. ListingToJson and PrintListing render that same list, one as a JSON
 * array and the other as an aligned text table.
 */
#include "cli/device_listing.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/device_search.h"
#include "cli/id_text.h"
#include "cli/json_output.h"
#include "hid/hid_device_table.h"

namespace txisp::cli {
namespace {

// The listing follows this order: every HID-class interface first, then mouse, then keyboard.
constexpr std::array<hid::InterfaceClass, 3> kSearchOrder = {
    hid::InterfaceClass::Hid, hid::InterfaceClass::Mouse, hid::InterfaceClass::Keyboard};

const char* ClassName(hid::InterfaceClass interface_class) {
    switch (interface_class) {
        case hid::InterfaceClass::Hid:
            return "hid";
        case hid::InterfaceClass::Mouse:
            return "mouse";
        case hid::InterfaceClass::Keyboard:
            return "keyboard";
    }
    // Reached only for a value outside the three named classes, which is then shown as "hid".
    return "hid";
}

// Families 2 and 5, 4 and 7, and 9 to 11 share their boot loader's identity
// (and report length), so nothing on the bus tells them apart: --chip
// settles it when it names one of them, otherwise the lowest family stands
// for the group.
std::optional<firmware::ChipFamily> GuessFamily(const std::vector<firmware::ChipFamily>& candidates,
                                                std::optional<firmware::ChipFamily> chip_family) {
    // With candidates {2, 5}, --chip 5 gives 5. --chip 3, or no --chip, gives 2, the first
    // candidate. No candidates gives no family.
    if (chip_family && std::ranges::find(candidates, *chip_family) != candidates.end()) {
        return chip_family;
    }
    if (!candidates.empty()) return candidates.front();
    return std::nullopt;
}

}  // namespace

std::vector<ListedInterface> ListMatchingInterfaces(hid::HidBackend& backend,
                                                    const ListFilter& filter) {
    std::vector<ListedInterface> listing;
    for (const hid::InterfaceClass interface_class : kSearchOrder) {
        for (hid::HidInterfaceInfo& info : backend.Enumerate(interface_class)) {
            ListedInterface item;
            // An empty family list means the IDs belong to no boot loader.
            item.CandidateFamilies = app::BootLoaderFamilies({info.Vid, info.Pid});
            item.BootLoader = !item.CandidateFamilies.empty();
            const bool application = info.Vid == filter.Vid && info.Pid == filter.Pid;
            // An interface is kept when it is a boot loader or carries the filter's VID/PID. When
            // both hold, it counts as a boot loader.
            if (!item.BootLoader && !application) continue;
            if (!app::Selects(filter.Selection, info)) continue;
            // An application interface takes the --chip family as it stands, which may be none.
            item.Family = item.BootLoader ? GuessFamily(item.CandidateFamilies, filter.ChipFamily)
                                          : filter.ChipFamily;
            // Only the interfaces listed are opened, to say whether they can be.
            info.OpenError = backend.ProbeOpen(info.Path);
            item.Info = std::move(info);
            listing.push_back(std::move(item));
        }
    }
    return listing;
}

nlohmann::ordered_json ListingToJson(const std::vector<ListedInterface>& listing) {
    // Starts as an explicit array, so an empty listing gives [] rather than null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ListedInterface& item : listing) {
        const hid::HidInterfaceInfo& info = item.Info;
        const std::optional<std::string> port = app::PortOf(info);
        nlohmann::ordered_json object = {
            {"device_path", info.Path},
            {"vid", FormatIdText(info.Vid)},
            {"pid", FormatIdText(info.Pid)},
            {"mode", item.BootLoader ? "bootloader" : "application"},
            {"family",
             item.Family ? nlohmann::ordered_json(*item.Family) : nlohmann::ordered_json(nullptr)},
            {"families", item.CandidateFamilies},
            {"class", ClassName(info.Class)},
            {"report_length", info.FeatureReportByteLength},
            {"version", FormatIdText(info.Version)},
            {"physical_path", info.PhysicalPath},
            {"port", port ? nlohmann::ordered_json(*port) : nlohmann::ordered_json(nullptr)},
            {"usb_serial", TextOrNull(info.Serial)},
            {"location", hid::SerialTextOf(info)},
            {"accessible", item.Accessible()},
            {"open_error", info.OpenError ? nlohmann::ordered_json(*info.OpenError)
                                          : nlohmann::ordered_json(nullptr)},
        };
        array.push_back(std::move(object));
    }
    return array;
}

void PrintListing(std::ostream& out, const std::vector<ListedInterface>& listing) {
    // The starting widths are the lengths of the headings "PATH" (4), "PHYSICAL PATH" (13) and
    // "PORT" (4), so no column is narrower than its heading.
    std::size_t path_width = 4;
    std::size_t physical_width = 13;
    std::size_t port_width = 4;
    std::vector<std::string> ports;
    for (const ListedInterface& item : listing) {
        path_width = std::max(path_width, item.Info.Path.size());
        physical_width = std::max(physical_width, item.Info.PhysicalPath.size());
        // Each port is worked out once here. It is used for the column width now and by row index
        // below; an interface without a port shows "-".
        ports.push_back(app::PortOf(item.Info).value_or("-"));
        port_width = std::max(port_width, ports.back().size());
    }
    out << fmt::format(
        "{:<{}}  VID   PID   MODE         FAMILY  CLASS     REPORT  {:<{}}  {:<{}}  "
        "ACCESS  SERIAL\n",
        "PATH", path_width, "PORT", port_width, "PHYSICAL PATH", physical_width);
    for (std::size_t row = 0; row < listing.size(); ++row) {
        const ListedInterface& item = listing[row];
        const hid::HidInterfaceInfo& info = item.Info;
        // An interface with no family, such as an application interface without --chip, shows "-".
        const std::string family = item.Family ? std::to_string(*item.Family) : "-";
        const std::string access = item.Accessible() ? "yes" : "no";
        // MODE is padded to 11, the length of "boot loader", so both mode words line up.
        out << fmt::format(
            "{:<{}}  {}  {}  {:<11}  {:<6}  {:<8}  {:<6}  {:<{}}  {:<{}}  {:<6}  {}\n", info.Path,
            path_width, FormatIdText(info.Vid), FormatIdText(info.Pid),
            item.BootLoader ? "boot loader" : "application", family, ClassName(info.Class),
            info.FeatureReportByteLength, ports[row], port_width, info.PhysicalPath, physical_width,
            access, info.Serial);
    }
}

}  // namespace txisp::cli
