/*
 * Runs the device-information exchange as send, a fixed 10 ms pause and receive, and formats the
 * returned version as hex text.
 */
#include "isp/device_info.h"

#include <array>
#include <cstdio>

namespace txisp::isp {
namespace {

constexpr std::uint32_t kReplyWaitMs = 10;

}  // namespace

std::optional<std::uint16_t> QueryDeviceInfo(hid::FeatureTransfers& device,
                                             platform::Clock& clock) {
    std::array<std::uint8_t, 64> request{0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0x01};
    if (!device.SendFeatureBlock(request)) return std::nullopt;
    clock.BusyWaitMs(kReplyWaitMs);
    // Zero first: a 9-byte device fills only the first 8 bytes.
    std::array<std::uint8_t, 64> reply{};
    if (!device.ReceiveFeatureBlock(reply)) return std::nullopt;
    // The shift happens in int, so the high byte survives until the cast: reply bytes 05 01 give
    // 0x0105.
    return static_cast<std::uint16_t>(reply[0] | (reply[1] << 8));
}

std::string FormatDeviceRevision(std::uint16_t version) {
    char text[8];
    // Eight chars hold "0x", the at most four hex digits of a 16-bit value and the terminator;
    // %02X pads to two digits but never cuts, so 0x101 prints in full.
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(version));
    return text;
}

}  // namespace txisp::isp
