/*
 * Turns a configuration into a checked device and plays that device's side of every transfer.
 * Create validates the configuration before the private constructor builds flash, code options,
 * security bytes and the boot loader's single interface. Receive takes each SET_REPORT payload and
 * sends it to the application, to a running data phase, or to the family's command set, leaving
 * its reply in app_reply_ or session_. Answer later reads that state, and for erases, status polls
 * and block acks it uses the current time. SwitchTo clears the session on every mode change, so
 * nothing a request armed survives a switch.
 */
#include "sim/sim_device.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace txisp::sim {
namespace {

// Used for the security bytes only when the configuration gives none.
std::array<std::uint8_t, 4> DefaultSecurity(int family) {
    // Families 13 and 14 take 00 00 as the unprotected level, the others FF FF.
    const std::uint8_t fill = family == 13 || family == 14 ? 0x00 : 0xFF;
    return {fill, fill, fill, fill};
}

// A report length of 0 passes here and is replaced with the family's length in Create. Only the
// first bad entry is reported, and its index goes into the key, as in "interfaces[2].report_id".
Status CheckInterfaces(const std::vector<SimInterface>& interfaces) {
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const std::string key = "interfaces[" + std::to_string(i) + "]";
        const SimInterface& interface = interfaces[i];
        if (interface.ReportLength < 0 || interface.ReportLength > 4096)
            return Status::Fail(key +
                                ".report_length: must lie between 1 and 4096 (0: the family's)");
        if (interface.ReportId < 0 || interface.ReportId > 255)
            return Status::Fail(key + ".report_id: must lie between 0 and 255");
    }
    return Status::Ok();
}

// Zero is accepted for every count. The first negative value in table order is the one reported.
Status CheckCounts(const SimDeviceConfig& config) {
    const std::pair<const char*, int> counts[] = {
        {"drop_delay_ms", config.DropDelayMs},
        {"reenumerate_delay_ms", config.ReenumerateDelayMs},
        {"erase_ms", config.EraseMs},
        {"option_erase_ms", config.OptionEraseMs},
        {"busy_reads", config.BusyReads},
        {"block_busy_reads", config.BlockBusyReads},
        {"faults.fail_send", config.Faults.FailSend},
        {"faults.fail_receive", config.Faults.FailReceive},
        {"faults.unplug_after", config.Faults.UnplugAfter},
        {"faults.latency_ms", config.Faults.LatencyMs},
    };
    for (const auto& [key, value] : counts) {
        if (value < 0) return Status::Fail(std::string(key) + ": must not be negative");
    }
    return Status::Ok();
}

// A GET_REPORT payload: the reply, zeros behind it on a longer report.
void Deliver(const ReplyBlock& reply, std::span<std::uint8_t> payload) {
    // A payload shorter than the reply gets the reply cut short. A longer one gets the whole reply
    // followed by zeros.
    const std::size_t n = std::min(payload.size(), reply.size());
    std::copy_n(reply.begin(), n, payload.begin());
    std::fill(payload.begin() + static_cast<std::ptrdiff_t>(n), payload.end(), 0);
}

}  // namespace

// The checks run in a fixed order: chip, variant, counts, interfaces, chip kind, then the number
// of code-option bytes. The first one that fails returns its message.
Result<SimDevice> SimDevice::Create(SimDeviceConfig config) {
    const std::optional<int> family = FindChipFamily(config.Chip);
    if (!family) return Result<SimDevice>::Fail("chip: unknown chip \"" + config.Chip + "\"");
    const ChipRow* row = FindRow(*family, config.Variant);
    const ChipFamilyData& data = FamilyData(*family);
    if (row == nullptr) {
        return Result<SimDevice>::Fail("variant: " + config.Chip + " has variants 0 to " +
                                       std::to_string(data.Variants - 1) + ", not " +
                                       std::to_string(config.Variant));
    }
    if (Status status = CheckCounts(config); !status) return status;
    // The constructor reads Interfaces.front(), so an empty list must get one default interface
    // here.
    if (config.Interfaces.empty()) config.Interfaces.emplace_back();
    if (Status status = CheckInterfaces(config.Interfaces); !status) return status;
    for (SimInterface& interface : config.Interfaces) {
        if (interface.ReportLength == 0) interface.ReportLength = ReportLengthOf(*family);
    }
    if (data.Kind == ChipKind::Tx64 && !config.CodeOptions.empty())
        return Result<SimDevice>::Fail("code_options: TX64 chips have no code options");
    if (data.Kind == ChipKind::Tx5 && config.Security)
        return Result<SimDevice>::Fail("security: only TX64 chips have security bytes");
    // The option size comes from a ChipMemory built for this family and row. Code options that are
    // given must match it exactly.
    const std::size_t option_bytes = ChipMemory(data, *row).CodeOptions().size();
    if (!config.CodeOptions.empty() && config.CodeOptions.size() != option_bytes) {
        return Result<SimDevice>::Fail("code_options: " + config.Chip + " variant " +
                                       std::to_string(config.Variant) + " has " +
                                       std::to_string(option_bytes) + " code-option bytes");
    }
    return SimDevice(std::move(config), data, *row);
}

SimDevice::SimDevice(SimDeviceConfig config, const ChipFamilyData& family, const ChipRow& row)
    : config_(std::move(config)), family_(&family), row_(&row), memory_(family, row) {
    memory_.SetAppVersion(config_.AppVersion);
    std::vector<std::uint8_t> options = config_.CodeOptions;
    // Missing code options become 0xFF bytes of the memory's size. When that size is zero, the
    // code-option block is skipped entirely.
    if (options.empty()) options.assign(memory_.CodeOptions().size(), 0xFF);
    if (!options.empty()) {
        // Byte 6 holds the security and crystal bits, byte 14 the security
        // bits of chips with an option page.
        const std::size_t security_byte = options.size() == 16 ? 14 : 6;
        if (config_.Faults.ProtectedCodeOptions)
            options[security_byte] &= static_cast<std::uint8_t>(~row.SecurityMask);
        if (config_.Faults.CrystalMismatch) options[6] ^= row.CrystalMask;
        memory_.SetCodeOptions(options);
    }
    security_ = config_.Security.value_or(DefaultSecurity(family.Family));
    // A device that starts in the boot loader counts as having no intact application, so PowerOn
    // enters the boot loader.
    app_intact_ = !config_.StartInBootLoader;

    // The boot identity's interface takes the family's report length, but keeps the physical path
    // and serial of the first configured interface.
    SimInterface boot;
    boot.ReportLength = ReportLengthOf(family.Family);
    boot.PhysicalPath = config_.Interfaces.front().PhysicalPath;
    boot.Serial = config_.Interfaces.front().Serial;
    boot_interfaces_.push_back(std::move(boot));
}

void SimDevice::PowerOn() {
    // This overrides what SwitchTo set: a power-on into the boot loader always uses the boot
    // identity, whatever the switch style.
    SwitchTo(app_intact_ ? DeviceMode::Application : DeviceMode::BootLoader);
    boot_identity_ = mode_ == DeviceMode::BootLoader;
}

void SimDevice::SwitchTo(DeviceMode mode) {
    mode_ = mode;
    // A pending erase, a data phase, the unlock state and the application's reply are all dropped
    // here.
    session_ = Session{};
    app_reply_ = {};
    // Entering the application clears the boot identity. A switch that does not re-enumerate keeps
    // the configured identity even in the boot loader.
    boot_identity_ = mode == DeviceMode::BootLoader && config_.Switch == SwitchStyle::Reenumerate;
}

std::uint16_t SimDevice::Vid() const {
    return boot_identity_ ? kBootLoaderVid : config_.Vid;
}

std::uint16_t SimDevice::Pid() const {
    return boot_identity_ ? family_->BootPid : config_.Pid;
}

const std::vector<SimInterface>& SimDevice::Interfaces() const& {
    return boot_identity_ ? boot_interfaces_ : config_.Interfaces;
}

std::array<std::uint8_t, 4> SimDevice::BootVersion() const {
    // A configured firmware-version fault wins. Otherwise TX5 chips put the variant in the last
    // byte, so variant 3 gives version[3] == 3.
    if (config_.Faults.FirmwareVersion) return *config_.Faults.FirmwareVersion;
    std::array<std::uint8_t, 4> version = family_->Version;
    if (family_->Kind == ChipKind::Tx5) version[3] = static_cast<std::uint8_t>(config_.Variant);
    return version;
}

ModeChange SimDevice::Receive(std::span<const std::uint8_t> payload, std::int64_t now_ms) {
    if (mode_ == DeviceMode::Application) return ReceiveApplication(payload);
    // While blocks remain, every payload is flash data, even one that looks like a request.
    if (session_.Data.BlocksLeft > 0) {
        ReceiveDataBlock(payload);
        return ModeChange::None;
    }
    const std::optional<Request> request = ParseRequest(payload);
    if (!request) return ModeChange::None;  // not a request: nothing to answer
    switch (family_->Set) {
        case CommandSet::Byte8:
            return ReceiveByte8(*request, now_ms);
        case CommandSet::StatusPolled:
            return ReceiveStatusPolled(*request, now_ms);
        case CommandSet::Byte64:
            return ReceiveByte64(*request, now_ms);
    }
    // Reached only if the command set holds a value outside the three listed.
    return ModeChange::None;
}

void SimDevice::Answer(std::span<std::uint8_t> payload, std::int64_t now_ms) {
    if (mode_ == DeviceMode::BootLoader) {
        AnswerBootLoader(payload, now_ms);
        return;
    }
    // In application mode the reply is the last one stored: zeros until a device-info request, and
    // zeros again after any mode switch.
    Deliver(app_reply_, payload);
}

ModeChange SimDevice::ReceiveApplication(std::span<const std::uint8_t> payload) {
    // A payload under 8 bytes is ignored, and the stored reply stays as it was.
    if (payload.size() < 8) return ModeChange::None;
    const auto request = payload.first<8>();
    if (std::equal(request.begin(), request.end(), kDeviceInfoRequest.begin())) {
        app_reply_ = {};
        // The application version goes little-endian into the first two bytes of an otherwise
        // zeroed reply.
        PutLe16(app_reply_, 0, memory_.AppVersion());
        return ModeChange::None;
    }
    std::vector<std::array<std::uint8_t, 8>> accepted = config_.BootCommands;
    // The configured boot commands replace the family default; they do not add to it.
    if (accepted.empty()) accepted.push_back(DefaultBootCommand(family_->Family));
    const bool boot = std::any_of(accepted.begin(), accepted.end(), [&](const auto& command) {
        return std::equal(request.begin(), request.end(), command.begin());
    });
    if (!boot) return ModeChange::None;  // the application ignores what it does not know
    SwitchTo(DeviceMode::BootLoader);
    return ModeChange::ToBootLoader;
}

void SimDevice::ReceiveDataBlock(std::span<const std::uint8_t> payload) {
    DataPhase& data = session_.Data;
    const auto size = static_cast<std::size_t>(family_->DataBlockSize);
    // A short report ends the whole data phase. BlocksLeft becomes 0, so the next payload is
    // parsed as a request, and app_intact_ is left as it was.
    if (payload.size() < size) {
        // A report too short for a whole block cannot be written; the
        // boot loader gives up on the programming phase.
        data = DataPhase{};
        return;
    }
    // Blocks go in one after another: with a 64-byte block size, four blocks land at offsets 0,
    // 64, 128 and 192.
    memory_.Program(data.NextOffset, payload.first(size));
    data.NextOffset += size;
    --data.BlocksLeft;
    if (family_->Set == CommandSet::StatusPolled) {
        session_.Kind = ReplyKind::BlockAck;
        // Each block's acknowledgement reads busy BlockBusyReads times before it reads ack.
        session_.BusyReadsLeft = config_.BlockBusyReads;
    }
    if (data.BlocksLeft > 0) return;
    // The application counts as intact again only once the last block of the main area is written.
    if (data.Area == ChipMemory::Area::Main) app_intact_ = true;
    if (family_->Set == CommandSet::Byte64) {
        // The programming report: the chip's word sum over its whole flash.
        session_.Reply = MakeReply(data.ProgramHeader, StatusWord(kAck));
        // The word sum over the bytes up to MainEnd goes at reply offset 8. The Verify fault makes
        // it one too high.
        PutLe16(session_.Reply, 8,
                Faulty(WordSum16(memory_.Bytes().first(memory_.MainEnd())), ChecksumFault::Verify));
        session_.Kind = ReplyKind::Fixed;
    }
}

void SimDevice::AnswerBootLoader(std::span<std::uint8_t> payload, std::int64_t now_ms) {
    Session& session = session_;
    const bool busy_forever = config_.Faults.BusyForever;
    switch (session.Kind) {
        case ReplyKind::Fixed:
            break;
        case ReplyKind::EraseResult:
            // The erase header comes back with a busy status while the erase runs. After that the
            // stored result is given, and it repeats on every later read.
            if (EraseBusy(now_ms)) {
                session.Reply = MakeReply(session.EraseHeader, StatusWord(kBusy));
            } else {
                session.Reply = session.EraseDone;
                session.Kind = ReplyKind::Fixed;
            }
            break;
        case ReplyKind::StatusPoll: {
            const bool erasing = session.PendingErasing && EraseBusy(now_ms);
            // Busy reads count down only when no erase is holding the reply busy. For example,
            // BusyReadsLeft 2 after the erase ends gives two busy replies and then the pending
            // result. Each busy reply echoes the pending result's first four bytes.
            if (busy_forever || erasing || session.BusyReadsLeft > 0) {
                if (!erasing && session.BusyReadsLeft > 0) --session.BusyReadsLeft;
                session.Reply = MakeReply({session.Pending[0], session.Pending[1],
                                           session.Pending[2], session.Pending[3]},
                                          StatusWord(kBusy));
                break;
            }
            session.Reply = session.Pending;
            session.Kind = ReplyKind::Fixed;
            // A data phase armed by the command starts only once its result has been read, so the
            // next SET_REPORT is taken as its first block.
            if (session.PendingStartsData) session.Data = session.ArmedData;
            session.HasPending = false;
            break;
        }
        case ReplyKind::BlockAck: {
            const bool busy = busy_forever || session.BusyReadsLeft > 0;
            // The count goes down even under BusyForever. The first 8 bytes are all busy or all
            // ack, and the rest are zero.
            if (session.BusyReadsLeft > 0) --session.BusyReadsLeft;
            session.Reply.fill(0);
            std::fill_n(session.Reply.begin(), 8, busy ? kBusy : kAck);
            if (!busy) session.Kind = ReplyKind::Fixed;
            break;
        }
    }
    // A Fixed reply is given unchanged on every read until a new request replaces it.
    Deliver(session.Reply, payload);
}

Header SimDevice::Echo(const Request& request) const {
    Header header = request.HeaderBytes();
    // The WrongHeader fault flips the low bit of header byte 3, and only for the request code it
    // names.
    if (config_.Faults.WrongHeader == request.Code()) header[3] ^= 0x01;
    return header;
}

ReplyBlock SimDevice::Ack(const Request& request) const {
    return MakeReply(Echo(request), StatusWord(kAck));
}

ReplyBlock SimDevice::Refuse(const Request& request) const {
    return MakeReply(Echo(request), StatusWord(kNak));
}

std::int64_t SimDevice::EraseEnd(std::int64_t now_ms, int duration_ms) const {
    // An end at the largest time keeps EraseBusy true forever.
    if (config_.Faults.BusyForever) return std::numeric_limits<std::int64_t>::max();
    return now_ms + duration_ms;
}

bool SimDevice::CodeOptionsProtected() const {
    const std::span<const std::uint8_t> options = memory_.CodeOptions();
    const std::uint8_t mask = row_->SecurityMask;
    // Chips with an option page keep their security bits in c14; one set bit
    // of the mask leaves them open. The others need every bit of it in c6.
    if (options.size() == 16) return (options[14] & mask) == 0;
    // Option pages of any size other than 8 or 16 never count as protected. With mask 0x30, a c6
    // of 0x10 falls short of the mask and counts as protected.
    return options.size() == 8 && (options[6] & mask) != mask;
}

std::uint16_t SimDevice::MainChecksum(std::size_t from) const {
    // An erased chip reports its blank checksum whatever it would add up to.
    if (from == 0 && memory_.Erased()) return Faulty(row_->BlankChecksum, ChecksumFault::Blank);
    const auto bytes = memory_.Bytes().subspan(from, memory_.MainEnd() - from);
    return Faulty(family_->Kind == ChipKind::Tx5 ? ByteSum16(bytes) : WordSum16(bytes),
                  ChecksumFault::Verify);
}

std::uint16_t SimDevice::Faulty(std::uint16_t checksum, ChecksumFault where) const {
    if (config_.Faults.WrongChecksum != where) return checksum;
    // The cast wraps the sum, so a checksum of 0xFFFF becomes 0x0000.
    return static_cast<std::uint16_t>(checksum + 1);
}

}  // namespace txisp::sim
