/*
 * Reduces an HID interface's physical path to its USB port by dropping a trailing "/inputN" part,
 * so every interface of one device gives the same port string.
 */
#include "hid/usb_port.h"

#include <algorithm>
#include <cctype>

namespace txisp::hid {

std::string UsbPortOf(std::string_view physical_path) {
    const std::size_t slash = physical_path.rfind('/');
    if (slash == std::string_view::npos) return std::string(physical_path);
    const std::string_view tail = physical_path.substr(slash + 1);
    constexpr std::string_view kInput = "input";
    // The tail counts as an interface part only when it is "input" followed by at least one digit
    // and nothing else: "input1" and "input12" are cut off, while "input" or "input1a" stay in the
    // port.
    const bool interface_part = tail.starts_with(kInput) && tail.size() > kInput.size() &&
                                std::all_of(tail.begin() + kInput.size(), tail.end(), [](char c) {
                                    return std::isdigit(static_cast<unsigned char>(c)) != 0;
                                });
    return std::string(interface_part ? physical_path.substr(0, slash) : physical_path);
}

std::string UsbPortOf(const HidInterfaceInfo& info) {
    if (info.PhysicalPath.empty()) return info.Path;
    return UsbPortOf(info.PhysicalPath);
}

}  // namespace txisp::hid
