/*
 * Turns the ports and serial numbers an operator names into a selection, and tests HID interfaces
 * against it. SelectDevices reduces each given port with hid::UsbPortOf and drops duplicates.
 * Selects matches an interface by its own USB port first, then by its serial number. FilterOf
 * wraps Selects as the device table's filter, and SelectionText words the selection for messages.
 */
#include "app/device_selection.h"

#include <algorithm>

#include "hid/usb_port.h"

namespace txisp::app {

DeviceSelection SelectDevices(const std::vector<std::string>& ports,
                              const std::vector<std::string>& serials) {
    DeviceSelection selection;
    for (const std::string& port : ports) {
        std::string usb_port = hid::UsbPortOf(port);
        // The duplicate test runs on the reduced port, so an interface path and its bare port
        // given together leave one entry.
        if (std::ranges::find(selection.Ports, usb_port) == selection.Ports.end())
            selection.Ports.push_back(std::move(usb_port));
    }
    for (const std::string& serial : serials) {
        if (std::ranges::find(selection.Serials, serial) == selection.Serials.end())
            selection.Serials.push_back(serial);
    }
    return selection;
}

std::optional<std::string> PortOf(const hid::HidInterfaceInfo& info) {
    if (info.PhysicalPath.empty()) return std::nullopt;
    std::string port = hid::UsbPortOf(info.PhysicalPath);
    if (port.empty()) return std::nullopt;
    return port;
}

bool Selects(const DeviceSelection& selection, const hid::HidInterfaceInfo& info) {
    // An empty selection takes everything, so a command given neither ports nor serials sees every
    // unit.
    if (selection.Empty()) return true;
    if (const std::optional<std::string> port = PortOf(info);
        port && std::ranges::find(selection.Ports, *port) != selection.Ports.end()) {
        return true;
    }
    // An interface that reports no serial number never matches here, even when an empty serial was
    // given.
    return !info.Serial.empty() &&
           std::ranges::find(selection.Serials, info.Serial) != selection.Serials.end();
}

hid::InterfaceFilter FilterOf(const DeviceSelection& selection) {
    if (selection.Empty()) return {};
    // The lambda holds its own copy of the selection, so the filter stays usable after the
    // caller's selection is gone.
    return [selection](const hid::HidInterfaceInfo& info) { return Selects(selection, info); };
}

std::string SelectionText(const DeviceSelection& selection) {
    std::vector<std::string> items;
    for (const std::string& port : selection.Ports)
        items.push_back("port " + port);
    for (const std::string& serial : selection.Serials)
        items.push_back("serial " + serial);
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items are joined with commas and a final "or": three items give "a, b or c", two give "a
        // or b", and one gives no separator.
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace txisp::app
