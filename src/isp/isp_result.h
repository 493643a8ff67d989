#pragma once

// What every ISP command returns, and the status words the boot loader
// answers with. The result codes' values are the protocol's own: callers
// index the trace labels with them (check_command_result.h).

#include <array>
#include <cstdint>
#include <optional>

namespace txisp::isp {

// clang-format off
enum class ReturnCode : int {
    OutFailed      = 0,  // the request could not be sent
    InFailed       = 1,  // the reply could not be read
    HeaderFailed   = 2,  // reply bytes 0 .. 3 differ from the request's
    SequenceFailed = 3,  // reserved: no command returns it
    AckFailed      = 4,  // the status word is not ISP_ACK
    Ok             = 5,
};
// clang-format on

// A command's outcome: its result code and, when a transfer failed
// (OutFailed, InFailed), the errno the HID layer gave for it.
struct CommandResult {
    ReturnCode Code = ReturnCode::Ok;
    std::optional<int> SystemError = std::nullopt;

    bool ok() const { return Code == ReturnCode::Ok; }
    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

using StatusWord = std::array<std::uint8_t, 4>;

inline constexpr StatusWord ISP_ACK = {0xFA, 0xFA, 0xFA, 0xFA};
// Only the status-polled set reports it, while the chip is still working.
inline constexpr StatusWord ISP_BUSY = {0xF0, 0xF0, 0xF0, 0xF0};

// The byte fields the commands exchange, in the order they travel.
using PasswordBytes = std::array<std::uint8_t, 4>;   // packed BCD, first two digits first
using VersionBytes = std::array<std::uint8_t, 4>;    // d0 .. d3 as the boot loader sends them
using SecurityBytes = std::array<std::uint8_t, 4>;   // s0 .. s3 of the TX64 boot loader
using CodeOptions = std::array<std::uint8_t, 8>;     // c0 .. c7: two option words, low byte first
using CodeOptions16 = std::array<std::uint8_t, 16>;  // c0 .. c15 of chips with an option page

}  // namespace txisp::isp
