#pragma once

// The boot loader's request/reply protocol, one operation per request of its
// three command sets. Each command builds its block, sends it as one feature
// report to the device (the table's current device, or a run's link to one), waits the time the
// boot loader needs, reads the reply, checks that it echoes the request's header and status, and
// returns a result code with the errno of a failed transfer (isp_result.h). The programming
// sequences are written in these operations and never build a request
// themselves; they only send the raw data blocks of the programming phase.
//
// The three sets:
//   8-byte set (0x01 .. 0x09): 8-byte requests, the reply read straight
//     after a fixed wait. TX5 chips; family 12 sends them in 65-byte reports.
//   64-byte set (0x01 .. 0x05 in 64-byte blocks, plus the 8-byte 0x07): TX64
//     chips. The request is a member block that persists between commands.
//   status-polled set (0x20 .. 0x2A): family 6. Replies are fetched with the
//     status request 0x2A and re-read while the chip reports busy.
//
// Waits go through DelayMs: a wait, then a second one of the same length, so
// a wait of 5 ms or more lasts twice its value. The boot loaders were tuned to
// that pacing.
//
// One command at a time, on one thread; no other transfer may run between a
// command's send and its read.

#include <cstdint>
#include <span>

#include "hid/feature_transfers.h"
#include "isp/isp_blocks.h"
#include "isp/isp_result.h"
#include "platform/clock.h"

namespace txisp::isp {

class IspCommands {
public:
    // EnableCheckData2A gives up after this many busy replies.
    static constexpr int kMaxStatusReads = 50;

    IspCommands(hid::FeatureTransfers& device, platform::Clock& clock);
    IspCommands(const IspCommands&) = delete;
    IspCommands& operator=(const IspCommands&) = delete;

    // --- Raw and auxiliary operations -------------------------------------

    // n >= 5: n ms twice over; n <= 4: n ms once.
    void DelayMs(std::uint32_t ms);

    // To the device.
    hid::TransferResult SendBlock8(std::span<const std::uint8_t, 8> block);
    hid::TransferResult SendBlock64(std::span<const std::uint8_t, 64> block);
    // On failure `block` keeps its content.
    hid::TransferResult ReceiveBlock8(std::span<std::uint8_t, 8> block);
    hid::TransferResult ReceiveBlock64(std::span<std::uint8_t, 64> block);

    // --- 8-byte set -------------------------------------------------------
    //
    // An out-parameter is written only on ReturnCode::Ok, except that the
    // multi-block reads write each word as soon as its block passed the
    // header check.

    CommandResult GetFirmwareVersion(VersionBytes& version);
    CommandResult CompareIspPassword(const PasswordBytes& password);
    CommandResult SetEncryptionAlgorithm(std::uint8_t algorithm);
    // Send-only; the chip answers when the erase is done (GetChipEraseResult).
    CommandResult EnableErase(std::uint16_t start, std::uint8_t mode);
    // Reads the answer to EnableErase without sending anything.
    CommandResult GetChipEraseResult();
    CommandResult EnableProgram(std::uint16_t start, std::uint16_t blocks);
    CommandResult GetCheckSum(std::uint16_t start, std::uint16_t& checksum);
    CommandResult GetOptionAreaCheckSum(std::uint16_t start, std::uint16_t& checksum);
    // Send-only: the chip leaves the boot loader and does not answer.
    CommandResult ReturnUserMode();
    CommandResult SetCodeOption(const CodeOptions& options);
    CommandResult GetCodeOption(CodeOptions& options);
    CommandResult GetCodeOption4(CodeOptions16& options);

    // --- 64-byte set ------------------------------------------------------

    // version = reply bytes 8 .. 11, security = reply bytes 12 .. 15.
    CommandResult GetFirmwareVersionBlock64(VersionBytes& version, SecurityBytes& security);
    // Bytes 4 and 5 go out as the previous 64-byte request left them, which
    // the boot loader ignores. Send-only.
    CommandResult CompareIspPasswordBlock64();
    // Send-only.
    CommandResult SetEncryptionAlgorithmBlock64(const SecurityBytes& security);
    // Send-only; the outcome arrives as a raw report (ReceiveBlock64).
    CommandResult EnableEraseBlock64(std::uint16_t start, std::uint8_t mode);
    CommandResult EnableProgramBlock64(std::uint32_t start, std::uint16_t blocks);

    // --- Status-polled set ------------------------------------------------

    // Sends the request once more when the first reply's header is wrong.
    CommandResult EnterIspMode20();
    CommandResult GetFirmwareVersion21(VersionBytes& version);
    CommandResult CompareIspPassword22(const PasswordBytes& password);
    CommandResult SetEncryptionAlgorithm23(std::uint8_t algorithm);
    CommandResult EnableErase24(std::uint16_t start, std::uint8_t mode);  // send-only
    CommandResult GetChipEraseResult24();
    CommandResult EnableProgram25(std::uint16_t start, std::uint16_t blocks);
    CommandResult GetCheckSum26(std::uint16_t start, std::uint16_t& checksum);
    CommandResult ReturnUserMode27();  // send-only
    CommandResult SetCodeOption28(const CodeOptions& options);
    CommandResult GetCodeOption29(CodeOptions& options);
    // Sends the status request once and reads until the reply is not busy, at
    // most kMaxStatusReads times. After that many busy replies it still
    // returns ReturnCode::Ok with the busy word in `reply`, so a command that
    // checks the status fails it and one that does not delivers F0F0F0F0.
    CommandResult EnableCheckData2A(Block8& reply);
    // Busy replies seen by the last EnableCheckData2A.
    int PollCount() const { return poll_count_; }

private:
    enum class Check {
        None,      // only the header
        Status,    // bytes 4 .. 7 must be ISP_ACK
        Checksum,  // bytes 4 and 5 must be FA FA
    };

    void Wait(std::uint32_t ms);
    // `secret`: request bytes the trace must not show (the password).
    hid::TransferResult Send(const Block8& request, hid::SecretBytes secret = {}) {
        return device_.SendFeatureBlock(request, secret);
    }
    ReturnCode CheckReply(const Block8& request, const Block8& reply, Check check) const;
    // 8-byte set: send, wait, read, check.
    CommandResult Exchange8(const Block8& request, std::uint32_t wait_ms, Check check,
                            Block8& reply, hid::SecretBytes secret = {});
    // Status-polled set: send, wait, fetch the reply with 0x2A, check.
    CommandResult ExchangePolled(const Block8& request, std::uint32_t wait_ms, Check check,
                                 Block8& reply, hid::SecretBytes secret = {});
    // How a reply is fetched: read straight back, or asked for with 0x2A.
    enum class ReplyFetch { Direct, Polled };
    // One exchange per 4-byte word, sub-index k for word k.
    CommandResult ReadOptionWords(std::uint8_t code, std::span<std::uint8_t> options,
                                  std::uint32_t wait_ms, ReplyFetch fetch);
    CommandResult WriteOptionWords(std::uint8_t code, const CodeOptions& options,
                                   std::uint32_t first_wait_ms, ReplyFetch fetch);
    CommandResult SendOnly(const Block8& request);
    CommandResult SendOnly64(std::uint32_t first_wait_ms, std::uint32_t second_wait_ms);

    hid::FeatureTransfers& device_;
    platform::Clock& clock_;
    // Zero at construction: the bytes no 64-byte command writes then go out
    // as zeros instead of whatever memory held.
    Block64 request64_{};
    Block64 reply64_{};
    int poll_count_ = 0;
};

}  // namespace txisp::isp
