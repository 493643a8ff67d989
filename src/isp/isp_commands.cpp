/*
 * Implements the boot loader's three command sets on top of a feature-transfer device and a clock.
 * Each public command builds its request with the block helpers and then takes one shared path:
 * Exchange8 (send, wait, read, check) for the 8-byte set, ExchangePolled (send, wait, fetch with
 * the status request) for the status-polled set, SendOnly for requests the chip does not answer,
 * and the member blocks request64_ and reply64_ for the 64-byte set. A failed transfer becomes
 * OutFailed or InFailed with the transfer's system error. A bad reply becomes HeaderFailed or
 * AckFailed.
 */
#include "isp/isp_commands.h"

#include <algorithm>

namespace txisp::isp {
namespace {

// The waits the boot loaders need between a request and its reply.
constexpr std::uint32_t kRequestWaitMs = 5;
constexpr std::uint32_t kBlock64WaitMs = 10;
constexpr std::uint32_t kStatusReadWaitMs = 10;
// WriteOptionWords uses this for the second word of every option write, whatever the first word
// waits.
constexpr std::uint32_t kSecondOptionWordWaitMs = 50;
// The polled checksum waits less up front; each busy status read then adds its own 10 ms.
constexpr std::uint32_t kPolledCheckSumWaitMs = 80;
constexpr std::uint32_t kCheckSumWaitMs = 150;
// Wait tests for this value, so a zero wait never reaches DelayMs.
constexpr std::uint32_t kNoWait = 0;

// The password requests (0x02, and 0x22 of the status-polled set) carry the
// password in their word: the trace shows the rest of the request.
constexpr hid::SecretBytes kPasswordWord{kParameterByte, 4};

// Maps an 8-byte-set code to its status-polled twin by adding kStatusPolledBase.
constexpr std::uint8_t Polled(std::uint8_t code) {
    return static_cast<std::uint8_t>(code + kStatusPolledBase);
}

// The algorithm goes in the word's last byte, the first three are zero, and the sub-index is 0.
Block8 AlgorithmRequest(std::uint8_t code, std::uint8_t algorithm) {
    const std::array<std::uint8_t, 4> word = {0, 0, 0, algorithm};
    return WordRequest(code, 0, word);
}

// A transfer that failed, as the command's result.
CommandResult NotSent(const hid::TransferResult& sent) {
    // The transfer's system error travels with the code, so the caller can report why the send
    // failed.
    return {ReturnCode::OutFailed, sent.SystemError()};
}
CommandResult NotReceived(const hid::TransferResult& received) {
    return {ReturnCode::InFailed, received.SystemError()};
}

}  // namespace

// Only references are kept: the device and the clock must outlive this object.
IspCommands::IspCommands(hid::FeatureTransfers& device, platform::Clock& clock)
    : device_(device), clock_(clock) {}

// --- Raw and auxiliary operations -------------------------------------------

void IspCommands::DelayMs(std::uint32_t ms) {
    clock_.DelayMs(ms);
}

// The raw passthroughs run no header or status check; the caller reads what came back.
hid::TransferResult IspCommands::SendBlock8(std::span<const std::uint8_t, 8> block) {
    return device_.SendFeatureBlock(block);
}

hid::TransferResult IspCommands::SendBlock64(std::span<const std::uint8_t, 64> block) {
    return device_.SendFeatureBlock(block);
}

hid::TransferResult IspCommands::ReceiveBlock8(std::span<std::uint8_t, 8> block) {
    return device_.ReceiveFeatureBlock(block);
}

hid::TransferResult IspCommands::ReceiveBlock64(std::span<std::uint8_t, 64> block) {
    return device_.ReceiveFeatureBlock(block);
}

// --- Common patterns -----------------------------------------------------------

void IspCommands::Wait(std::uint32_t ms) {
    if (ms != kNoWait) DelayMs(ms);
}

// The header is checked first, so a reply that is wrong in both header and status reports
// HeaderFailed.
ReturnCode IspCommands::CheckReply(const Block8& request, const Block8& reply, Check check) const {
    if (!HeaderMatches(reply, request)) return ReturnCode::HeaderFailed;
    switch (check) {
        case Check::None:
            break;
        case Check::Status:
            if (!StatusIs(reply, ISP_ACK)) return ReturnCode::AckFailed;
            break;
        case Check::Checksum:
            if (!ChecksumAcknowledged(reply)) return ReturnCode::AckFailed;
            break;
    }
    return ReturnCode::Ok;
}

CommandResult IspCommands::Exchange8(const Block8& request, std::uint32_t wait_ms, Check check,
                                     Block8& reply, hid::SecretBytes secret) {
    // Only the send takes `secret`, so the trace can mask the password bytes; the reply carries
    // none.
    if (const hid::TransferResult sent = Send(request, secret); !sent) return NotSent(sent);
    Wait(wait_ms);
    // On a failed read `reply` keeps what it held before, and the caller gets InFailed instead of
    // a check.
    if (const hid::TransferResult received = ReceiveBlock8(reply); !received)
        return NotReceived(received);
    return {CheckReply(request, reply, check)};
}

// The reply comes from EnableCheckData2A and not from a direct read. A reply still busy after the
// poll limit is checked like any other, so Check::Status turns it into AckFailed.
CommandResult IspCommands::ExchangePolled(const Block8& request, std::uint32_t wait_ms, Check check,
                                          Block8& reply, hid::SecretBytes secret) {
    if (const hid::TransferResult sent = Send(request, secret); !sent) return NotSent(sent);
    Wait(wait_ms);
    // A failed status send or read is passed up as it stands, with its own OutFailed or InFailed.
    if (const CommandResult result = EnableCheckData2A(reply); !result.ok()) return result;
    return {CheckReply(request, reply, check)};
}

// No read follows, so the chip's answer, if any, stays pending for a later read such as
// GetChipEraseResult.
CommandResult IspCommands::SendOnly(const Block8& request) {
    if (const hid::TransferResult sent = Send(request); !sent) return NotSent(sent);
    return {};
}

CommandResult IspCommands::ReadOptionWords(std::uint8_t code, std::span<std::uint8_t> options,
                                           std::uint32_t wait_ms, ReplyFetch fetch) {
    // One exchange for each 4-byte word of the span: an 8-byte span takes k = 0, 1 and a 16-byte
    // span takes k = 0 .. 3.
    for (std::size_t k = 0; k * 4 < options.size(); ++k) {
        const Block8 request = PlainRequest(code, static_cast<std::uint8_t>(k));
        Block8 reply{};
        const CommandResult result = fetch == ReplyFetch::Polled
                                         ? ExchangePolled(request, wait_ms, Check::None, reply)
                                         : Exchange8(request, wait_ms, Check::None, reply);
        if (!result.ok()) return result;
        // Four reply bytes from kStatusByte go to options[4k .. 4k+3] at once, so the words read
        // before a failed exchange stay written.
        std::copy_n(reply.begin() + kStatusByte, 4, options.begin() + 4 * k);
    }
    return {};
}

CommandResult IspCommands::WriteOptionWords(std::uint8_t code, const CodeOptions& options,
                                            std::uint32_t first_wait_ms, ReplyFetch fetch) {
    // Only the first word's wait is the caller's choice; the second always waits
    // kSecondOptionWordWaitMs.
    const std::uint32_t waits[2] = {first_wait_ms, kSecondOptionWordWaitMs};
    for (std::size_t k = 0; k < 2; ++k) {
        // Word k is options[4k .. 4k+3], sent with sub-index k.
        const Block8 request = WordRequest(code, static_cast<std::uint8_t>(k),
                                           std::span(options).subspan(4 * k).first<4>());
        Block8 reply{};
        const CommandResult result = fetch == ReplyFetch::Polled
                                         ? ExchangePolled(request, waits[k], Check::Status, reply)
                                         : Exchange8(request, waits[k], Check::Status, reply);
        // A first word without ACK stops the write before the second word goes out.
        if (!result.ok()) return result;
    }
    return {};
}

// --- 8-byte set ------------------------------------------------------------------

CommandResult IspCommands::GetFirmwareVersion(VersionBytes& version) {
    Block8 reply{};
    const CommandResult result =
        Exchange8(PlainRequest(kCodeGetFirmwareVersion), kRequestWaitMs, Check::None, reply);
    // The version is read from the reply's status bytes only after the header matched.
    if (result.ok()) version = ReplyWord(reply, kStatusByte);
    return result;
}

CommandResult IspCommands::CompareIspPassword(const PasswordBytes& password) {
    Block8 reply{};
    return Exchange8(WordRequest(kCodeCompareIspPassword, 0, password), kRequestWaitMs,
                     Check::Status, reply, kPasswordWord);
}

CommandResult IspCommands::SetEncryptionAlgorithm(std::uint8_t algorithm) {
    Block8 reply{};
    return Exchange8(AlgorithmRequest(kCodeSetEncryptionAlgorithm, algorithm), kRequestWaitMs,
                     Check::Status, reply);
}

CommandResult IspCommands::EnableErase(std::uint16_t start, std::uint8_t mode) {
    // The erase reply is read later by GetChipEraseResult, without a second request.
    return SendOnly(AddressRequest(kCodeEnableErase, 0, start, mode));
}

CommandResult IspCommands::GetChipEraseResult() {
    Block8 reply{};
    if (const hid::TransferResult received = ReceiveBlock8(reply); !received)
        return NotReceived(received);
    // The header is checked against a request rebuilt from the erase code alone, since EnableErase
    // keeps no copy of what it sent.
    return {CheckReply(PlainRequest(kCodeEnableErase), reply, Check::Status)};
}

CommandResult IspCommands::EnableProgram(std::uint16_t start, std::uint16_t blocks) {
    Block8 reply{};
    return Exchange8(AddressRequest(kCodeEnableProgram, 0, start, blocks), kRequestWaitMs,
                     Check::Status, reply);
}

CommandResult IspCommands::GetCheckSum(std::uint16_t start, std::uint16_t& checksum) {
    Block8 reply{};
    const CommandResult result = Exchange8(AddressRequest(kCodeGetCheckSum, 0, start, 0),
                                           kCheckSumWaitMs, Check::Checksum, reply);
    if (result.ok()) checksum = ReplyChecksum(reply);
    return result;
}

// It differs from GetCheckSum only in sub-index 1 in place of 0.
CommandResult IspCommands::GetOptionAreaCheckSum(std::uint16_t start, std::uint16_t& checksum) {
    Block8 reply{};
    const CommandResult result = Exchange8(AddressRequest(kCodeGetCheckSum, 1, start, 0),
                                           kCheckSumWaitMs, Check::Checksum, reply);
    // The checksum is written only after the reply acknowledged it with FA FA.
    if (result.ok()) checksum = ReplyChecksum(reply);
    return result;
}

CommandResult IspCommands::ReturnUserMode() {
    return SendOnly(PlainRequest(kCodeReturnUserMode));
}

CommandResult IspCommands::SetCodeOption(const CodeOptions& options) {
    // The first word is read back at once: the boot loader only stores it.
    return WriteOptionWords(kCodeSetCodeOption, options, kNoWait, ReplyFetch::Direct);
}

// GetCodeOption and GetCodeOption4 send the same code; only the out-buffer's size decides how many
// words are asked for.
CommandResult IspCommands::GetCodeOption(CodeOptions& options) {
    return ReadOptionWords(kCodeGetCodeOption, options, kNoWait, ReplyFetch::Direct);
}

CommandResult IspCommands::GetCodeOption4(CodeOptions16& options) {
    return ReadOptionWords(kCodeGetCodeOption, options, kNoWait, ReplyFetch::Direct);
}

// --- 64-byte set ------------------------------------------------------------------

CommandResult IspCommands::SendOnly64(std::uint32_t first_wait_ms, std::uint32_t second_wait_ms) {
    // Both waits come before the send, not after it: CompareIspPasswordBlock64 pauses 10 and 10
    // before its block goes out, EnableEraseBlock64 only 10.
    Wait(first_wait_ms);
    Wait(second_wait_ms);
    // request64_ goes out as its Write*64 helper left it; bytes the helper did not write keep the
    // earlier command's values.
    if (const hid::TransferResult sent = SendBlock64(request64_); !sent) return NotSent(sent);
    return {};
}

CommandResult IspCommands::GetFirmwareVersionBlock64(VersionBytes& version,
                                                     SecurityBytes& security) {
    WriteGetFirmwareVersion64(request64_);
    if (const hid::TransferResult sent = SendBlock64(request64_); !sent) return NotSent(sent);
    Wait(kBlock64WaitMs);
    if (const hid::TransferResult received = ReceiveBlock64(reply64_); !received)
        return NotReceived(received);
    // Only the header is checked here; the status bytes are not compared with ISP_ACK.
    if (!HeaderMatches(reply64_, request64_)) return {ReturnCode::HeaderFailed};
    // Both out-parameters are written only after the header passed.
    version = ReplyWord(reply64_, 8);
    security = ReplyWord(reply64_, 12);
    return {};
}

CommandResult IspCommands::CompareIspPasswordBlock64() {
    WriteCompareIspPassword64(request64_);
    return SendOnly64(kBlock64WaitMs, kBlock64WaitMs);
}

CommandResult IspCommands::SetEncryptionAlgorithmBlock64(const SecurityBytes& security) {
    WriteSetEncryptionAlgorithm64(request64_, security);
    return SendOnly64(kBlock64WaitMs, kBlock64WaitMs);
}

CommandResult IspCommands::EnableEraseBlock64(std::uint16_t start, std::uint8_t mode) {
    WriteEnableErase64(request64_, start, mode);
    return SendOnly64(kBlock64WaitMs, kNoWait);
}

// The start address is 32-bit here, where the other sets take 16 bits.
CommandResult IspCommands::EnableProgramBlock64(std::uint32_t start, std::uint16_t blocks) {
    WriteEnableProgram64(request64_, start, blocks);
    if (const hid::TransferResult sent = SendBlock64(request64_); !sent) return NotSent(sent);
    Wait(kBlock64WaitMs);
    if (const hid::TransferResult received = ReceiveBlock64(reply64_); !received)
        return NotReceived(received);
    if (!HeaderMatches(reply64_, request64_)) return {ReturnCode::HeaderFailed};
    // Unlike GetFirmwareVersionBlock64, this reply also needs ACK status.
    if (!StatusIs(reply64_, ISP_ACK)) return {ReturnCode::AckFailed};
    return {};
}

// --- Status-polled set ------------------------------------------------------------

CommandResult IspCommands::EnableCheckData2A(Block8& reply) {
    // The status request is sent once, and each following read takes the chip's current reply.
    if (const hid::TransferResult sent = Send(PlainRequest(kCodeEnableCheckData)); !sent)
        return NotSent(sent);
    // The count is reset for each call, after the status request went out.
    poll_count_ = 0;
    Wait(kStatusReadWaitMs);
    if (const hid::TransferResult received = ReceiveBlock8(reply); !received)
        return NotReceived(received);
    // Read k busy sets the count to k and breaks at 50, so there are at most 50 reads in all; if
    // the third read is not busy, the count stays 2.
    while (StatusIs(reply, ISP_BUSY)) {
        // Out of patience: the caller sees the busy word.
        if (++poll_count_ >= kMaxStatusReads) break;
        Wait(kStatusReadWaitMs);
        // A failed re-read ends polling with InFailed.
        if (const hid::TransferResult received = ReceiveBlock8(reply); !received)
            return NotReceived(received);
    }
    // Ok even when the last reply was still busy; the caller's check decides.
    return {};
}

CommandResult IspCommands::EnterIspMode20() {
    const Block8 request = PlainRequest(kCodeEnterIspMode);
    // The one command that retries: a reply with a wrong header gets the
    // request sent once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A failed transfer ends the command at once; only a wrong header earns the second
        // attempt.
        if (const hid::TransferResult sent = Send(request); !sent) return NotSent(sent);
        Wait(kRequestWaitMs);
        Block8 reply{};
        if (const CommandResult result = EnableCheckData2A(reply); !result.ok()) return result;
        // Only the header counts here; no status is compared.
        if (HeaderMatches(reply, request)) return {};
    }
    // Two replies with a wrong header in a row.
    return {ReturnCode::HeaderFailed};
}

CommandResult IspCommands::GetFirmwareVersion21(VersionBytes& version) {
    Block8 reply{};
    const CommandResult result = ExchangePolled(PlainRequest(Polled(kCodeGetFirmwareVersion)),
                                                kRequestWaitMs, Check::None, reply);
    // The version is read from the polled reply's status bytes, and only on Ok.
    if (result.ok()) version = ReplyWord(reply, kStatusByte);
    return result;
}

CommandResult IspCommands::CompareIspPassword22(const PasswordBytes& password) {
    Block8 reply{};
    return ExchangePolled(WordRequest(Polled(kCodeCompareIspPassword), 0, password), kRequestWaitMs,
                          Check::Status, reply, kPasswordWord);
}

CommandResult IspCommands::SetEncryptionAlgorithm23(std::uint8_t algorithm) {
    Block8 reply{};
    return ExchangePolled(AlgorithmRequest(Polled(kCodeSetEncryptionAlgorithm), algorithm),
                          kRequestWaitMs, Check::Status, reply);
}

CommandResult IspCommands::EnableErase24(std::uint16_t start, std::uint8_t mode) {
    // Send-only; GetChipEraseResult24 later fetches the outcome through the status request.
    return SendOnly(AddressRequest(Polled(kCodeEnableErase), 0, start, mode));
}

CommandResult IspCommands::GetChipEraseResult24() {
    Block8 reply{};
    if (const CommandResult result = EnableCheckData2A(reply); !result.ok()) return result;
    // As in GetChipEraseResult, the check uses a request rebuilt from the polled erase code alone.
    return {CheckReply(PlainRequest(Polled(kCodeEnableErase)), reply, Check::Status)};
}

CommandResult IspCommands::EnableProgram25(std::uint16_t start, std::uint16_t blocks) {
    Block8 reply{};
    return ExchangePolled(AddressRequest(Polled(kCodeEnableProgram), 0, start, blocks),
                          kRequestWaitMs, Check::Status, reply);
}

CommandResult IspCommands::GetCheckSum26(std::uint16_t start, std::uint16_t& checksum) {
    Block8 reply{};
    const CommandResult result =
        ExchangePolled(AddressRequest(Polled(kCodeGetCheckSum), 0, start, 0), kPolledCheckSumWaitMs,
                       Check::Checksum, reply);
    if (result.ok()) checksum = ReplyChecksum(reply);
    return result;
}

CommandResult IspCommands::ReturnUserMode27() {
    // Send-only, like ReturnUserMode: nothing is read back.
    return SendOnly(PlainRequest(Polled(kCodeReturnUserMode)));
}

CommandResult IspCommands::SetCodeOption28(const CodeOptions& options) {
    // Unlike SetCodeOption, the first word waits kRequestWaitMs, and both replies are fetched by
    // polling.
    return WriteOptionWords(Polled(kCodeSetCodeOption), options, kRequestWaitMs,
                            ReplyFetch::Polled);
}

CommandResult IspCommands::GetCodeOption29(CodeOptions& options) {
    // Each word waits kRequestWaitMs and is then fetched by polling, where GetCodeOption reads
    // straight back with no wait.
    return ReadOptionWords(Polled(kCodeGetCodeOption), options, kRequestWaitMs, ReplyFetch::Polled);
}

}  // namespace txisp::isp
