#pragma once

// Feature-report transfers of one block to one device: what the ISP commands
// speak through. Two paths exist: the device table's current device (each
// transfer opens the node and closes it again, through the table's one
// report buffer), and a DeviceLink, which holds one device's node open for a
// run with a report buffer of its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hid/hid_backend.h"

namespace txisp::hid {

// Bytes of a block that must not reach the trace (a password): their hex
// is written as kSecretByteMask. The wire bytes are untouched.
struct SecretBytes {
    std::size_t Offset = 0;  // in the block, not the report
    std::size_t Length = 0;
};
inline constexpr std::string_view kSecretByteMask = "**";

class FeatureTransfers {
public:
    virtual ~FeatureTransfers() = default;

    // One feature report of the device's length L: report ID 0, then at most
    // L - 1 bytes of `block`. Report bytes behind a shorter block go out as
    // the path's previous transfer, send or receive, left them.
    virtual TransferResult SendFeatureBlock(std::span<const std::uint8_t> block,
                                            SecretBytes secret = {}) = 0;
    // On failure `block` keeps its content.
    virtual TransferResult ReceiveFeatureBlock(std::span<std::uint8_t> block) = 0;
};

// The exchange both paths make: `report` is the path's buffer cut to the
// device's length L, `path` names the node in the trace.
TransferResult SendBlockThrough(HidConnection& connection, const std::string& path,
                                std::span<std::uint8_t> report, std::span<const std::uint8_t> block,
                                SecretBytes secret);
TransferResult ReceiveBlockThrough(HidConnection& connection, const std::string& path,
                                   std::span<std::uint8_t> report, std::span<std::uint8_t> block);

}  // namespace txisp::hid
