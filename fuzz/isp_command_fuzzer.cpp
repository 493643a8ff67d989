// The ISP command layer against a device that answers anything: a backend
// replays the fuzz input as the device's side of every transfer, the clock is
// virtual so waits cost nothing, and a run of commands is chosen by the input.
//
// Each read takes one control byte: fail, a raw report from the input, or
// the last command echoed with ACK, BUSY, a checksum acknowledgement or four
// status bytes from the input; each send takes one byte deciding whether the
// device accepts it. When the input runs out every transfer fails, so a run
// always ends.
//
// Invariants for every command:
// - it ends with one of the result codes, never the reserved one, and a
//   send-only command only with OutFailed or Ok;
// - a failed transfer's errno comes with OutFailed and InFailed, and only
//   with them;
// - within a bounded number of transfers and a bounded virtual time, however
//   long the device stays busy;
// - a single-block read writes its out-parameters only on Ok;
// - the result's trace text names it, and only a failure is logged.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hid/hid_backend.h"
#include "hid/hid_device_table.h"
#include "isp/check_command_result.h"
#include "isp/command_names.h"
#include "isp/device_info.h"
#include "isp/isp_commands.h"
#include "isp/isp_result.h"
#include "isp/mode_switch.h"
#include "platform/clock.h"

namespace {

using namespace txisp;
using namespace txisp::isp;

constexpr std::uint16_t kVid = 0x5E3A;
constexpr std::uint16_t kPid = 0x7300;
constexpr char kPath[] = "/fuzz/device";
constexpr int kMaxCommands = 64;
constexpr std::uint8_t kStatusRequest = kCodeEnableCheckData;
// The longest command: two exchanges of the status-polled set, each a wait
// of up to 50 ms and then up to kMaxStatusReads status reads.
constexpr int kMaxTransfersPerCommand = 2 * (2 + IspCommands::kMaxStatusReads) + 4;
constexpr std::int64_t kMaxCommandMs =
    2 *
    (platform::DelayDurationMs(50) + IspCommands::kMaxStatusReads * platform::DelayDurationMs(10));

class ReplayBackend final : public hid::HidBackend {
public:
    explicit ReplayBackend(FuzzedDataProvider& input) : input_(input) {}

    // The one interface on the bus.
    void Plug(hid::HidInterfaceInfo interface) { interface_ = std::move(interface); }

    std::vector<hid::HidInterfaceInfo> Enumerate(hid::InterfaceClass interface_class) override {
        if (interface_class != interface_.Class) return {};
        return {interface_};
    }
    std::optional<std::string> ProbeOpen(const std::string&) override { return std::nullopt; }

    hid::TransferResult SetFeature(const std::string& path,
                                   std::span<const std::uint8_t> report) override {
        ++transfers_;
        TXISP_FUZZ_CHECK(path == kPath);
        if (input_.remaining_bytes() == 0) return hid::TransferResult::Failed(ENODEV);
        if (input_.ConsumeIntegral<std::uint8_t>() % 16 == 0) {
            return hid::TransferResult::Failed(EPIPE);
        }
        // The status-polled set's replies echo the command the status
        // request asks about, not the status request itself.
        if (report.size() < 2 || report[1] != kStatusRequest) {
            last_command_.assign(report.begin(), report.end());
        }
        return hid::TransferResult::Done();
    }

    hid::TransferResult GetFeature(const std::string& path,
                                   std::span<std::uint8_t> report) override {
        ++transfers_;
        TXISP_FUZZ_CHECK(path == kPath);
        if (input_.remaining_bytes() == 0) return hid::TransferResult::Failed(ENODEV);
        const auto how = input_.ConsumeIntegral<std::uint8_t>() % 8;
        if (how == 0) return hid::TransferResult::Failed(ETIMEDOUT);
        std::fill(report.begin(), report.end(), 0);
        if (how == 1) {
            const std::vector<std::uint8_t> raw = input_.ConsumeBytes<std::uint8_t>(report.size());
            std::copy(raw.begin(), raw.end(), report.begin());
            return hid::TransferResult::Done();
        }
        // Report byte 0 is the report ID; the block starts at byte 1.
        std::copy_n(last_command_.begin(), std::min(last_command_.size(), report.size()),
                    report.begin());
        static constexpr std::array<std::uint8_t, 4> kAck = {0xFA, 0xFA, 0xFA, 0xFA};
        static constexpr std::array<std::uint8_t, 4> kBusy = {0xF0, 0xF0, 0xF0, 0xF0};
        std::array<std::uint8_t, 4> status = how == 5 ? kBusy : kAck;
        if (how == 6) {
            for (auto& byte : status)
                byte = input_.ConsumeIntegral<std::uint8_t>();
        } else if (how == 7) {
            status[2] = input_.ConsumeIntegral<std::uint8_t>();
            status[3] = input_.ConsumeIntegral<std::uint8_t>();
        }
        for (std::size_t i = 0; i < status.size() && 5 + i < report.size(); ++i)
            report[5 + i] = status[i];
        return hid::TransferResult::Done();
    }

    std::unique_ptr<hid::DeviceNotifications> RegisterUsbNotification() override { return nullptr; }

    int transfers() const { return transfers_; }

private:
    FuzzedDataProvider& input_;
    hid::HidInterfaceInfo interface_;
    std::vector<std::uint8_t> last_command_;
    int transfers_ = 0;
};

class RecordingLog final : public StepLog {
public:
    void Write(std::string_view text) override {
        ++lines;
        last = std::string(text);
    }
    int lines = 0;
    std::string last;
};

template <std::size_t N>
std::array<std::uint8_t, N> Bytes(FuzzedDataProvider& input) {
    std::array<std::uint8_t, N> bytes{};
    for (auto& byte : bytes)
        byte = input.ConsumeIntegral<std::uint8_t>();
    return bytes;
}

constexpr std::array<std::uint8_t, 4> kUnset4 = {0xEE, 0xEE, 0xEE, 0xEE};
constexpr std::uint16_t kUnset16 = 0xBEEF;

bool WellFormed(const CommandResult& result) {
    switch (result.Code) {
        case ReturnCode::OutFailed:
        case ReturnCode::InFailed:
            return result.SystemError.has_value() && *result.SystemError != 0;
        case ReturnCode::HeaderFailed:
        case ReturnCode::AckFailed:
        case ReturnCode::Ok:
            return !result.SystemError.has_value();
        case ReturnCode::SequenceFailed:
            break;
    }
    return false;
}

bool SendOnlyCode(const CommandResult& result) {
    return result.Code == ReturnCode::OutFailed || result.Code == ReturnCode::Ok;
}

// Runs command `which` and checks what only that command promises; returns
// its result and the number it is reported under.
std::pair<CommandResult, int> RunCommand(int which, IspCommands& isp, FuzzedDataProvider& input) {
    switch (which) {
        case 0: {
            VersionBytes version = kUnset4;
            const CommandResult code = isp.GetFirmwareVersion(version);
            if (!code.ok()) TXISP_FUZZ_CHECK(version == kUnset4);
            return {code, kGetFirmwareVersion};
        }
        case 1:
            return {isp.CompareIspPassword(Bytes<4>(input)), kCompareIspPassword};
        case 2:
            return {isp.SetEncryptionAlgorithm(input.ConsumeIntegral<std::uint8_t>()),
                    kSetEncryptionAlgorithm};
        case 3: {
            const CommandResult code = isp.EnableErase(input.ConsumeIntegral<std::uint16_t>(),
                                                       input.ConsumeIntegral<std::uint8_t>());
            TXISP_FUZZ_CHECK(SendOnlyCode(code));
            return {code, kEnableErase};
        }
        case 4:
            return {isp.GetChipEraseResult(), kEnableErase};
        case 5:
            return {isp.EnableProgram(input.ConsumeIntegral<std::uint16_t>(),
                                      input.ConsumeIntegral<std::uint16_t>()),
                    kEnableProgram};
        case 6:
        case 7: {
            std::uint16_t checksum = kUnset16;
            const auto start = input.ConsumeIntegral<std::uint16_t>();
            const CommandResult code = which == 6 ? isp.GetCheckSum(start, checksum)
                                                  : isp.GetOptionAreaCheckSum(start, checksum);
            if (!code.ok()) TXISP_FUZZ_CHECK(checksum == kUnset16);
            return {code, kGetCheckSum};
        }
        case 8: {
            const CommandResult code = isp.ReturnUserMode();
            TXISP_FUZZ_CHECK(SendOnlyCode(code));
            return {code, kReturnUserMode};
        }
        case 9:
            return {isp.SetCodeOption(Bytes<8>(input)), kSetCodeOption};
        case 10: {
            CodeOptions options{};
            return {isp.GetCodeOption(options), kGetCodeOption};
        }
        case 11: {
            CodeOptions16 options{};
            return {isp.GetCodeOption4(options), kGetCodeOption};
        }
        case 12: {
            VersionBytes version = kUnset4;
            SecurityBytes security = kUnset4;
            const CommandResult code = isp.GetFirmwareVersionBlock64(version, security);
            if (!code.ok()) TXISP_FUZZ_CHECK(version == kUnset4 && security == kUnset4);
            return {code, kGetFirmwareVersion};
        }
        case 13: {
            const CommandResult code = isp.CompareIspPasswordBlock64();
            TXISP_FUZZ_CHECK(SendOnlyCode(code));
            return {code, kCompareIspPassword};
        }
        case 14: {
            const CommandResult code = isp.SetEncryptionAlgorithmBlock64(Bytes<4>(input));
            TXISP_FUZZ_CHECK(SendOnlyCode(code));
            return {code, kSetEncryptionAlgorithm};
        }
        case 15: {
            const CommandResult code = isp.EnableEraseBlock64(
                input.ConsumeIntegral<std::uint16_t>(), input.ConsumeIntegral<std::uint8_t>());
            TXISP_FUZZ_CHECK(SendOnlyCode(code));
            return {code, kEnableErase};
        }
        case 16:
            return {isp.EnableProgramBlock64(input.ConsumeIntegral<std::uint32_t>(),
                                             input.ConsumeIntegral<std::uint16_t>()),
                    kEnableProgram};
        case 17:
            return {isp.EnterIspMode20(), kEnterIspMode20};
        case 18: {
            VersionBytes version = kUnset4;
            const CommandResult code = isp.GetFirmwareVersion21(version);
            if (!code.ok()) TXISP_FUZZ_CHECK(version == kUnset4);
            return {code, kGetFirmwareVersion21};
        }
        case 19:
            return {isp.CompareIspPassword22(Bytes<4>(input)), kCompareIspPassword22};
        case 20:
            return {isp.SetEncryptionAlgorithm23(input.ConsumeIntegral<std::uint8_t>()),
                    kSetEncryptionAlgorithm23};
        case 21: {
            const CommandResult code = isp.EnableErase24(input.ConsumeIntegral<std::uint16_t>(),
                                                         input.ConsumeIntegral<std::uint8_t>());
            TXISP_FUZZ_CHECK(SendOnlyCode(code));
            return {code, kEnableErase24};
        }
        case 22:
            return {isp.GetChipEraseResult24(), kEnableErase24};
        case 23:
            return {isp.EnableProgram25(input.ConsumeIntegral<std::uint16_t>(),
                                        input.ConsumeIntegral<std::uint16_t>()),
                    kEnableProgram25};
        case 24: {
            std::uint16_t checksum = kUnset16;
            const CommandResult code =
                isp.GetCheckSum26(input.ConsumeIntegral<std::uint16_t>(), checksum);
            if (!code.ok()) TXISP_FUZZ_CHECK(checksum == kUnset16);
            return {code, kGetCheckSum26};
        }
        case 25: {
            const CommandResult code = isp.ReturnUserMode27();
            TXISP_FUZZ_CHECK(SendOnlyCode(code));
            return {code, kReturnUserMode27};
        }
        case 26:
            return {isp.SetCodeOption28(Bytes<8>(input)), kSetCodeOption28};
        case 27: {
            CodeOptions options{};
            return {isp.GetCodeOption29(options), kGetCodeOption29};
        }
        default: {
            Block8 reply{};
            const CommandResult code = isp.EnableCheckData2A(reply);
            TXISP_FUZZ_CHECK(isp.PollCount() >= 0 &&
                             isp.PollCount() <= IspCommands::kMaxStatusReads);
            return {code, kEnableCheckData2A};
        }
    }
}
constexpr int kCommandCount = 29;

// The two exchanges with the application firmware outside IspCommands.
void RunApplicationRequests(hid::HidDeviceTable& table, platform::VirtualClock& clock,
                            FuzzedDataProvider& input) {
    const int family = input.ConsumeIntegralInRange(-1, 15);
    const std::string command = input.ConsumeRandomLengthString(20);
    const BootModeRequestBlock request = BootModeRequest(family, command);
    if (request != DefaultBootModeRequest(family)) TXISP_FUZZ_CHECK(command.size() == 16);
    const std::int64_t before = clock.NowMs();
    const hid::TransferResult switched = ReturnBootMode(table, clock, family, command);
    // The boot loader is given its time only when the request went out; a
    // failure says why.
    TXISP_FUZZ_CHECK(switched.ok() == (clock.NowMs() > before));
    TXISP_FUZZ_CHECK(switched.ok() == (switched.SystemError() == 0));
    if (const auto version = QueryDeviceInfo(table, clock)) {
        TXISP_FUZZ_CHECK(FormatDeviceRevision(*version).starts_with("0x"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int block_size =
        input.PickValueInArray<int>({8, 64, input.ConsumeIntegralInRange<int>(-1, 5000)});
    const auto interface_class =
        static_cast<hid::InterfaceClass>(input.ConsumeIntegralInRange(0, 2));
    const bool exact_length = input.ConsumeIntegral<std::uint8_t>() != 0;
    const int odd_length = input.ConsumeIntegralInRange<int>(0, 5000);

    ReplayBackend backend(input);
    hid::HidDeviceTable table(backend);
    const int expected = table.SetReportBlockSize(block_size);
    TXISP_FUZZ_CHECK(expected >= 1 &&
                     expected <= static_cast<int>(hid::HidDeviceTable::kReportBufferSize));
    hid::HidInterfaceInfo interface;
    interface.Path = kPath;
    interface.Class = interface_class;
    interface.Vid = kVid;
    interface.Pid = kPid;
    interface.FeatureReportByteLength = exact_length ? expected : odd_length;
    backend.Plug(interface);
    table.OpenHidDevice(kVid, kPid);
    TXISP_FUZZ_CHECK(table.GetDeviceCount() <= 1);

    platform::VirtualClock clock;
    IspCommands isp(table, clock);
    RunApplicationRequests(table, clock, input);

    for (int n = 0; n < kMaxCommands && input.remaining_bytes() > 0; ++n) {
        const int which = input.ConsumeIntegralInRange(0, kCommandCount - 1);
        const int transfers_before = backend.transfers();
        const std::int64_t time_before = clock.NowMs();
        const auto [code, number] = RunCommand(which, isp, input);
        TXISP_FUZZ_CHECK(WellFormed(code));
        TXISP_FUZZ_CHECK(backend.transfers() - transfers_before <= kMaxTransfersPerCommand);
        TXISP_FUZZ_CHECK(clock.NowMs() - time_before <= kMaxCommandMs);

        RecordingLog log;
        TXISP_FUZZ_CHECK(CheckCommandResult(code.Code, number, log) == code.ok());
        if (code.ok()) {
            TXISP_FUZZ_CHECK(log.lines == 0);
        } else {
            TXISP_FUZZ_CHECK(log.lines == 1 && log.last.ends_with(" Failed!!"));
            TXISP_FUZZ_CHECK(log.last.find(CommandNames[static_cast<std::size_t>(number)]) !=
                             std::string::npos);
        }
    }
    // Codes and numbers no caller passes are still named, not read past a table.
    (void)CommandResultText(static_cast<ReturnCode>(input.ConsumeIntegral<int>()),
                            input.ConsumeIntegral<int>());
    return 0;
}
