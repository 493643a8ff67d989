// Devices that misbehave in the middle of a run, seen from the window: pulled
// off the bus at every phase, answering garbage from some command on, busy
// for good, reporting a wrong checksum. Each case checks what the operator
// sees (the result line, the counters, the status line, any message box) and
// that the next run, on a device that behaves, programs it.
//
// One family of each command set: TX5K3317 (8-byte set, sequence A),
// TX5K33E28 (status-polled set, sequence C), TX64K36x (64-byte set,
// sequence G).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "station_harness.h"
#include "support/fault_injecting_backend.h"

namespace txisp::app::testing {
namespace {

using ::testing::IsEmpty;

constexpr std::string_view kErasing = "Chip Erasing";
constexpr std::string_view kProgramming = "Programming";
// The status line's start-up text, kept by a run that reached no phase.
constexpr std::string_view kNoPhase = "ISP Program";

// A place in a run, recognised in the reports the host sends: a request
// (command code and sub-index, its n-th time), or the moment a share of the
// image's data blocks has gone out.
struct RunPoint {
    std::uint8_t Command = 0;
    std::uint8_t SubIndex = 0;
    int Occurrence = 1;
    int ProgrammedPercent = 0;  // when not 0: after this share of the data blocks

    static RunPoint Request(std::uint8_t command, int occurrence = 1, std::uint8_t sub = 0) {
        return {command, sub, occurrence, 0};
    }
    static RunPoint Programmed(int percent) { return {0, 0, 1, percent}; }
};

// Follows the reports a run sends and tells when a RunPoint is reached. Data
// blocks are told apart from requests the way the boot loader does it: an
// Enable Program announces how many follow.
class RunPointWatcher {
public:
    RunPointWatcher(RunPoint point, bool tx64) : point_(point), tx64_(tx64) {}

    // True once, for the report that reaches the point.
    bool Reached(std::span<const std::uint8_t> report) {
        if (fired_ || report.size() < 9) return false;
        const std::span<const std::uint8_t> block = report.subspan(1);
        const bool request = block[1] == 0xAA && block[2] == 0x55;
        if (data_left_ > 0 && !(request && block[0] == 0x2A)) {
            --data_left_;
            ++data_sent_;
            return Fire(point_.ProgrammedPercent > 0 && main_blocks_ > 0 &&
                        data_sent_ * 100 >= main_blocks_ * point_.ProgrammedPercent);
        }
        if (!request) return false;
        if (block[0] == 0x05 || block[0] == 0x25) {
            data_left_ = tx64_ ? block[8] | block[9] << 8 : block[6] | block[7] << 8;
            if (main_blocks_ == 0) main_blocks_ = data_left_;
        }
        if (point_.ProgrammedPercent > 0) return false;
        if (block[0] != point_.Command || block[3] != point_.SubIndex) return false;
        return Fire(++seen_ == point_.Occurrence);
    }

private:
    bool Fire(bool now) {
        fired_ = fired_ || now;
        return now;
    }

    RunPoint point_;
    bool tx64_;
    bool fired_ = false;
    int seen_ = 0;
    int data_left_ = 0;
    int data_sent_ = 0;
    int main_blocks_ = 0;
};

enum class Fault {
    UnplugAfter,   // the device leaves the bus right after the point's report
    UnplugBefore,  // ... right before it, so the report is not sent
    GarbageFrom,   // every reply from the point on is garbage
    Configured,    // a fault of the simulated device itself
};

struct DeviceFaultCase {
    std::string Name;
    std::string Chip;
    Fault Kind = Fault::Configured;
    RunPoint Point;
    std::function<void(sim::SimFaults&)> Configure;
    bool Succeeds = false;
    std::string_view Status;
    // The start of the trace that ended the device (the run's log and
    // production record keep it); empty for a success.
    std::string Failure;
};

void PrintTo(const DeviceFaultCase& c, std::ostream* out) {
    *out << c.Name;
}

bool IsTx64(std::string_view chip) {
    return chip.starts_with("TX64");
}

class DeviceFaultTest : public StationTest, public ::testing::WithParamInterface<DeviceFaultCase> {
protected:
    void TearDown() override {
        // The window goes before the backend it was given.
        dialog_.reset();
        view_.RunQueued();
    }

    // File mode with the sample firmware of `chip`, through the tap.
    void OpenFor(std::string_view chip, const sim::SimDeviceConfig& device) {
        dialog_ = std::make_unique<Station>(StationDeps{
            view_, prompts_, tap_, clock_, resources_, TempFolder(), StateFolder(), ProgramPath()});
        dialog_->Initialize();
        LoadFile(chip, device.Firmware);
        ASSERT_TRUE(State().ControlMask & kLoadFileBit);
    }

    void Arm(const DeviceFaultCase& c, int device) {
        if (c.Kind == Fault::Configured) return;
        auto watcher = std::make_shared<RunPointWatcher>(c.Point, IsTx64(c.Chip));
        auto unplug = [this, device] { bus_.Unplug(device); };
        switch (c.Kind) {
            case Fault::UnplugAfter:
                tap_.OnAfterSend([=](std::span<const std::uint8_t> report, bool) {
                    if (watcher->Reached(report)) unplug();
                });
                break;
            case Fault::UnplugBefore:
                tap_.OnBeforeSend([=](std::span<const std::uint8_t> report) {
                    if (watcher->Reached(report)) unplug();
                });
                break;
            case Fault::GarbageFrom:
                tap_.OnBeforeSend([this, watcher](std::span<const std::uint8_t> report) {
                    if (watcher->Reached(report)) tap_.AnswerGarbage(true);
                });
                break;
            case Fault::Configured:
                break;
        }
    }

    void Disarm() {
        tap_.OnBeforeSend({});
        tap_.OnAfterSend({});
        tap_.AnswerGarbage(false);
    }

    txisp::testing::FaultInjectingBackend tap_{bus_};
};

TEST_P(DeviceFaultTest, OperatorSeesTheOutcomeAndTheNextRunWorks) {
    const DeviceFaultCase& c = GetParam();
    sim::SimDeviceConfig config = ExampleDevice(c.Chip);
    if (c.Configure) c.Configure(config.Faults);
    int device = Plug(config);
    OpenFor(c.Chip, config);
    Arm(c, device);

    StartAndFinish();

    const std::string_view first_line = c.Succeeds ? "Program successfully" : "Program fail";
    EXPECT_EQ(view_.Log().back(), first_line);
    EXPECT_EQ(view_.Text(ControlId::SuccessCount), c.Succeeds ? "1" : "0");
    EXPECT_EQ(view_.Text(ControlId::FailCount), c.Succeeds ? "0" : "1");
    EXPECT_EQ(view_.Text(ControlId::StatusText), c.Status);
    EXPECT_THAT(Prompts(), IsEmpty());
    EXPECT_EQ(view_.Enabled(ControlId::LoadFile), true) << "the controls came back";
    ASSERT_TRUE(Dialog().LastRunReport());
    ASSERT_EQ(Dialog().LastRunReport()->Devices.size(), 1u);
    const std::string& failure = Dialog().LastRunReport()->Devices[0].FailureText();
    EXPECT_EQ(failure.substr(0, c.Failure.size()), c.Failure);
    EXPECT_EQ(failure.empty(), c.Failure.empty());

    // The operator plugs the device back in, or a good one in its place; the
    // window learns it from the notifications. A device that failed in its
    // data phase still waits for the blocks announced, so a device that
    // answered garbage is plugged in again too.
    Disarm();
    switch (c.Kind) {
        case Fault::UnplugAfter:
        case Fault::UnplugBefore:
            ASSERT_FALSE(bus_.IsPresent(device));
            bus_.Replug(device);
            break;
        case Fault::GarbageFrom:
            bus_.Unplug(device);
            bus_.Replug(device);
            break;
        case Fault::Configured:
            bus_.Unplug(device);
            device = Plug(ExampleDevice(c.Chip));
            break;
    }
    DeviceNotifications();
    StartAndFinish();

    EXPECT_EQ(view_.Log().back(), "Program successfully");
    EXPECT_EQ(view_.Text(ControlId::SuccessCount), c.Succeeds ? "2" : "1");
    EXPECT_EQ(view_.Text(ControlId::FailCount), c.Succeeds ? "0" : "1");
    EXPECT_EQ(Counter("Success"), c.Succeeds ? "2" : "1");
    EXPECT_EQ(Counter("Fail"), c.Succeeds ? "0" : "1");
    const sim::SimDevice programmed = bus_.Device(device);
    EXPECT_EQ(programmed.Mode(), sim::DeviceMode::Application);
    EXPECT_EQ(programmed.Memory().AppVersion(), 0x0101);
}

// A request whose reply the host checks, the status line after a run that
// failed there, and the failure traced.
struct CheckedReply {
    std::uint8_t Command;
    int Occurrence;
    std::string_view Status;
    std::string Failure;
};

// The requests of each command set that mark a phase, the failures traced
// when the device goes at each, and the requests with a reply.
struct CommandSet {
    const char* Name;
    const char* Chip;
    std::uint8_t Erase;
    std::uint8_t CheckSum;    // blank check, then verify; 0: no such request
    std::uint8_t SetOptions;  // the code-option write; 0: none
    std::uint8_t Security;    // the TX64 security bytes; 0: none
    std::string EraseFailure;
    std::string BlankCheckFailure;
    std::string DataFailure;       // a data block is lost
    std::string LastBlockFailure;  // the device goes after the last block
    std::string OptionsFailure;
    std::string VerifyFailure;
    std::vector<CheckedReply> Replies;
};

const CommandSet kSets[] = {
    {"Byte8",
     "TX5K3317",
     0x04,
     0x06,
     0x08,
     0,
     "Command In :Enable Erase (0x04) Failed!!",
     "Command In :Get Check Sum (0x06) Failed!!",
     "Program Failed!!",
     "Command Out :Get Code Option (0x09) Failed!!",
     "Command In :Set Code Option (0x08) Failed!!",
     "Command In :Get Check Sum (0x06) Failed!!",
     {
         {0x01, 1, kNoPhase, "Command Header :Get Firmware Version (0x01) Failed!!"},
         {0x02, 1, kNoPhase, "Command Header :Compare ISP Password (0x02) Failed!!"},
         {0x09, 1, kNoPhase, "Command Header :Get Code Option (0x09) Failed!!"},
         {0x03, 1, kNoPhase, "Command Header :Set Encryption Algorithm (0x03) Failed!!"},
         {0x04, 1, kErasing, "Command Header :Enable Erase (0x04) Failed!!"},
         {0x06, 1, kErasing, "Command Header :Get Check Sum (0x06) Failed!!"},
         {0x05, 1, kProgramming, "Command Header :Enable Program (0x05) Failed!!"},
         {0x09, 2, kProgramming, "Command Header :Get Code Option (0x09) Failed!!"},
         {0x08, 1, kProgramming, "Command Header :Set Code Option (0x08) Failed!!"},
         {0x06, 2, kProgramming, "Command Header :Get Check Sum (0x06) Failed!!"},
     }},
    {"Polled",
     "TX5K33E28",
     0x24,
     0x26,
     0x28,
     0,
     "Command Out :Enable Erase (0x24) Failed!!",
     "Command Out :Get Check Sum (0x26) Failed!!",
     "data block ",
     "data block ",
     "Command Out :Set Code Option (0x28) Failed!!",
     "Command Out :Get Check Sum (0x26) Failed!!",
     {
         {0x20, 1, kNoPhase, "Command Header :Enter ISP Mode (0x20)  Failed!!"},
         {0x21, 1, kNoPhase, "Command Header :Get Firmware Version (0x01) Failed!!"},
         {0x22, 1, kNoPhase, "Command Header :Compare ISP Password (0x02) Failed!!"},
         {0x29, 1, kNoPhase, "Command Header :Get Code Option (0x09) Failed!!"},
         {0x23, 1, kNoPhase, "Command Header :Set Encryption Algorithm (0x03) Failed!!"},
         {0x24, 1, kErasing, "Command Header :Enable Erase (0x24) Failed!!"},
         {0x26, 1, kErasing, "Command Header :Get Check Sum (0x26) Failed!!"},
         {0x25, 1, kProgramming, "Command Header :Enable Program (0x25) Failed!!"},
         {0x29, 2, kProgramming, "Command Header :Get Code Option (0x29) Failed!!"},
         {0x28, 1, kProgramming, "Command Header :Set Code Option (0x28) Failed!!"},
         {0x26, 2, kProgramming, "Command Header :Get Check Sum (0x26) Failed!!"},
     }},
    {"Byte64",
     "TX64K36x",
     0x04,
     0,
     0,
     0x03,
     "Blank Check Failed!!",
     "",
     "Program Failed!!",
     "Data Verify Failed!!",
     "Command Out :Set Encryption Algorithm (0x03) Failed!!",
     "",
     {
         {0x01, 1, kNoPhase, "Command Header :Get Firmware Version (0x01) Failed!!"},
         {0x04, 1, kErasing, "Blank Check Failed!!"},
         {0x05, 1, kProgramming, "Command Header :Enable Program (0x05) Failed!!"},
     }},
};

std::string Hex2(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::vector<DeviceFaultCase> UnplugCases() {
    std::vector<DeviceFaultCase> cases;
    for (const CommandSet& set : kSets) {
        auto add = [&](std::string name, Fault kind, RunPoint point, std::string_view status,
                       std::string failure) {
            cases.push_back({std::string(set.Name) + "Unplugged" + name, set.Chip, kind, point,
                             nullptr, failure.empty(), status, failure});
        };
        add("WhileErasing", Fault::UnplugAfter, RunPoint::Request(set.Erase), kErasing,
            set.EraseFailure);
        if (set.CheckSum != 0)
            add("AtTheBlankCheck", Fault::UnplugAfter, RunPoint::Request(set.CheckSum), kErasing,
                set.BlankCheckFailure);
        for (int percent = 10; percent <= 100; percent += 10)
            add("At" + std::to_string(percent) + "Percent", Fault::UnplugAfter,
                RunPoint::Programmed(percent), kProgramming,
                percent < 100 ? set.DataFailure : set.LastBlockFailure);
        if (set.SetOptions != 0)
            add("WhileWritingCodeOptions", Fault::UnplugAfter, RunPoint::Request(set.SetOptions),
                kProgramming, set.OptionsFailure);
        if (set.CheckSum != 0)
            add("AtTheVerify", Fault::UnplugAfter, RunPoint::Request(set.CheckSum, 2), kProgramming,
                set.VerifyFailure);
        if (set.Security != 0) {
            // The 64-byte set verifies with the report after the last block
            // (the 100 % case); then only the security bytes are sent, without
            // a reply.
            add("BeforeTheSecurityBytes", Fault::UnplugBefore, RunPoint::Request(set.Security),
                kProgramming, set.OptionsFailure);
            // Everything arrived: only Return User Mode, whose result counts
            // for nothing, is lost.
            add("AfterTheLastCommand", Fault::UnplugAfter, RunPoint::Request(set.Security),
                kProgramming, "");
        }
    }
    return cases;
}

std::vector<DeviceFaultCase> GarbageCases() {
    std::vector<DeviceFaultCase> cases;
    for (const CommandSet& set : kSets) {
        for (const CheckedReply& reply : set.Replies) {
            std::string name = std::string(set.Name) + "GarbageFrom" + Hex2(reply.Command);
            if (reply.Occurrence > 1) name += "No" + std::to_string(reply.Occurrence);
            cases.push_back({std::move(name), set.Chip, Fault::GarbageFrom,
                             RunPoint::Request(reply.Command, reply.Occurrence), nullptr, false,
                             reply.Status, reply.Failure});
        }
    }
    // The status-polled set acknowledges every data block; the 64-byte set's
    // verify report follows the last one.
    cases.push_back({"PolledGarbageFromTheBlockAcknowledgements", "TX5K33E28", Fault::GarbageFrom,
                     RunPoint::Programmed(10), nullptr, false, kProgramming,
                     "data block 371 was not acknowledged"});
    cases.push_back({"Byte64GarbageFromTheVerifyReport", "TX64K36x", Fault::GarbageFrom,
                     RunPoint::Programmed(100), nullptr, false, kProgramming,
                     "Data Verify Failed!!"});
    return cases;
}

std::vector<DeviceFaultCase> DeviceCases() {
    const auto busy = [](sim::SimFaults& f) { f.BusyForever = true; };
    const auto wrong_verify = [](sim::SimFaults& f) {
        f.WrongChecksum = sim::ChecksumFault::Verify;
    };
    const auto wrong_blank = [](sim::SimFaults& f) { f.WrongChecksum = sim::ChecksumFault::Blank; };
    // clang-format off
    return {
        // The erase never ends: every request after it is answered BUSY.
        {"Byte8AlwaysBusy",  "TX5K3317",  Fault::Configured, {}, busy, false, kErasing,
         "Command Response :Enable Erase (0x04) Failed!!"},
        // BUSY to every status read, the version's among them: the 50th ends
        // the wait, and F0 F0 is no family's version.
        {"PolledAlwaysBusy", "TX5K33E28", Fault::Configured, {}, busy, false, kNoPhase,
         "Command Response :FW Version is not for this chip.  Failed!!"},
        {"Byte64AlwaysBusy", "TX64K36x",  Fault::Configured, {}, busy, false, kErasing,
         "Blank Check Failed!!"},
        {"Byte8WrongVerifyChecksum",  "TX5K3317",  Fault::Configured, {}, wrong_verify, false,
         kProgramming, "Data Verify Failed!!"},
        {"PolledWrongVerifyChecksum", "TX5K33E28", Fault::Configured, {}, wrong_verify, false,
         kProgramming, "Data Verify Failed!!"},
        {"Byte64WrongVerifyChecksum", "TX64K36x",  Fault::Configured, {}, wrong_verify, false,
         kProgramming, "Data Verify Failed!!"},
        {"Byte8WrongBlankChecksum",   "TX5K3317",  Fault::Configured, {}, wrong_blank, false,
         kErasing, "Blank Check Failed!!"},
        {"Byte64WrongBlankChecksum",  "TX64K36x",  Fault::Configured, {}, wrong_blank, false,
         kErasing, "Blank Check Failed!!"},
    };
    // clang-format on
}

auto CaseName = [](const ::testing::TestParamInfo<DeviceFaultCase>& info) {
    return info.param.Name;
};

INSTANTIATE_TEST_SUITE_P(Unplugged, DeviceFaultTest, ::testing::ValuesIn(UnplugCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Garbage, DeviceFaultTest, ::testing::ValuesIn(GarbageCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Device, DeviceFaultTest, ::testing::ValuesIn(DeviceCases()), CaseName);

}  // namespace
}  // namespace txisp::app::testing
