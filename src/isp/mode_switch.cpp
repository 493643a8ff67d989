/*
 * Builds the 8-byte block that asks the device's application to start the boot loader, and sends
 * it. ParseCommand turns a product's 16-hex-digit text into the block, BootModeRequest falls back
 * to the family's default when that fails, and ReturnBootMode sends the block as one feature
 * transfer before waiting for the boot loader.
 */
#include "isp/mode_switch.h"

#include <optional>

#include "firmware/chip_data.h"
#include "platform/text.h"

namespace txisp::isp {
namespace {

constexpr std::size_t kCommandDigits = 16;
// The boot loader needs this long before it answers the first command.
constexpr std::uint32_t kBootLoaderStartMs = 10;

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

std::optional<BootModeRequestBlock> ParseCommand(std::string_view text) {
    // The length is counted as the settings file's UTF-16 text counts it; a
    // non-ASCII character is then no hex digit anyway.
    if (platform::Utf8ToUtf16(text).size() != kCommandDigits) return std::nullopt;
    BootModeRequestBlock request{};
    // Digit pair k fills byte k, high nibble first, so "AA55A55AFF003381" yields AA 55 A5 5A FF 00
    // 33 81.
    for (std::size_t k = 0; k < request.size(); ++k) {
        const auto high = HexDigit(text[2 * k]);
        const auto low = HexDigit(text[2 * k + 1]);
        if (!high || !low) return std::nullopt;
        request[k] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return request;
}

}  // namespace

BootModeRequestBlock DefaultBootModeRequest(int family) {
    const firmware::FamilyTraits* traits = firmware::FindFamilyTraits(family);
    // A family with no traits entry is treated as not polled and ends its request with 0xCC.
    const bool polled =
        traits != nullptr && traits->BootRequest == firmware::BootModeRequestKind::Polled;
    return {0xAA, 0x55, 0xA5, 0x5A,
            0xFF, 0x00, 0x33, static_cast<std::uint8_t>(polled ? 0x81 : 0xCC)};
}

BootModeRequestBlock BootModeRequest(int family, std::string_view check_device_cmd) {
    return ParseCommand(check_device_cmd).value_or(DefaultBootModeRequest(family));
}

hid::TransferResult ReturnBootMode(hid::FeatureTransfers& device, platform::Clock& clock,
                                   int family, std::string_view check_device_cmd) {
    const BootModeRequestBlock request = BootModeRequest(family, check_device_cmd);
    const hid::TransferResult sent = device.SendFeatureBlock(request);
    // A busy wait rather than DelayMs: DelayMs(10) would last 20 ms, since it doubles waits of 5
    // ms or more.
    if (sent) clock.BusyWaitMs(kBootLoaderStartMs);
    return sent;
}

}  // namespace txisp::isp
