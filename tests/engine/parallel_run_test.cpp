// Runs that program every selected device at the same time: each device goes
// through exactly the protocol a lone device goes through, nothing one device
// writes reaches another, each gets a serial number of its own, and a device
// that fails leaves the others to finish.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine_harness.h"
#include "hid/hid_device_table.h"
#include "isp/mode_switch.h"
#include "platform/ini_profile.h"
#include "platform/text.h"
#include "rolling/rolling_value.h"

namespace txisp::engine::testing {
namespace {

struct ChipCase {
    const char* Chip;
    firmware::ChipFamily Family;
    bool Tx64;
};

constexpr ChipCase kChips[] = {
    {"TX5K3317", 0, false},
    // 8-byte commands in 65-byte reports: bytes behind the command go out as
    // the device's previous transfer left them.
    {"TX5K33E55B", 12, false},
    {"TX64K36x", 9, true},
};

std::string ChipName(const ::testing::TestParamInfo<ChipCase>& info) {
    return info.param.Chip;
}

void PrintTo(const ChipCase& c, std::ostream* out) {
    *out << c.Chip;
}

// A station of its own: a bus, the device table on it (no fault tap, so the
// bus counts the opens the run makes), and what a run reports.
struct Station {
    platform::VirtualClock clock;
    sim::SimBus bus{clock};
    hid::HidDeviceTable table{bus};
    firmware::FirmwareImage image;
    RecordingObserver observer;
    txisp::testing::RecordingPrompts prompts;
    txisp::testing::TempDir state;

    // `count` example devices of `chip` plugged in, the firmware loaded and
    // the devices found.
    void Plug(const ChipCase& chip, int count, sim::SimDeviceConfig base = {}) {
        const sim::SimDeviceConfig config =
            base.Chip.empty() ? ExampleDevice(chip.Chip) : std::move(base);
        for (int i = 0; i < count; ++i) {
            sim::SimDeviceConfig copy = config;
            copy.Port = "port-" + std::to_string(i + 1);
            ASSERT_TRUE(bus.Plug(copy).ok());
        }
        if (chip.Tx64) {
            ASSERT_TRUE(firmware::LoadHexBinFile(config.Firmware, chip.Family, image).Outcome.ok());
        } else {
            ASSERT_TRUE(firmware::ReadTx5Image(config.Firmware, image).ok());
        }
        table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(chip.Family)));
        ASSERT_TRUE(table.OpenHidDevice(0x5E3A, 0x3442));
        ASSERT_EQ(table.GetDeviceCount(), count);
    }

    RunReport Run(const ChipCase& chip, std::int32_t mask, bool parallel,
                  std::optional<RollingPlan> rolling = std::nullopt) {
        RunParams params;
        params.DeviceMask = mask;
        params.Family = chip.Family;
        params.Timing = IspTimingFor(chip.Family);
        params.Vid = 0x5E3A;
        params.Pid = 0x3442;
        params.Password = {0x40, 0x17, 0x29, 0x58};
        params.ChipName = chip.Chip;
        params.Rolling = std::move(rolling);
        params.Parallel = parallel;
        return ProgramWorker(params, {table, clock, image, observer, prompts, state.path()});
    }

    // Every report sent to `device`, whole, in order.
    std::vector<std::string> Sends(int device) const {
        std::vector<std::string> sends;
        for (const sim::Transfer& t : bus.Transcript()) {
            if (t.Direction == sim::TransferDirection::Set && t.Device == device)
                sends.push_back(HexText(t.Report));
        }
        return sends;
    }
};

// A wait without its time: the protocol's waits are the same in kind and
// length, wherever the run's clock stood.
std::vector<std::pair<platform::WaitKind, std::uint32_t>> Shape(
    const std::vector<platform::RecordedWait>& waits) {
    std::vector<std::pair<platform::WaitKind, std::uint32_t>> shape;
    for (const platform::RecordedWait& wait : waits)
        shape.emplace_back(wait.Kind, wait.Ms);
    return shape;
}

class ParallelRun : public ::testing::TestWithParam<ChipCase> {
protected:
    rolling::RollingWidth Width() const {
        return GetParam().Tx64 ? rolling::RollingWidth::Words32 : rolling::RollingWidth::Words16;
    }
    // A rolling plan on a settings file in `station`'s folder starting at
    // `count`.
    RollingPlan Rolling(Station& station, std::string_view count) const {
        const auto settings = station.state / "product.INI";
        for (const auto& [key, value] :
             {std::pair<std::string_view, std::string_view>{"Address", "0x100"},
              {"Word_Length", "1"},
              {"Count", count},
              {"Step", "3"}})
            EXPECT_TRUE(platform::WriteProfileString(settings, "Rolling Code", key, value));
        return RollingPlan{
            .SettingsFile = settings, .Width = Width(), .Product = "", .Simulated = false};
    }
};

// The reports each device is sent, byte for byte, and the waits each
// device's thread makes are those of a device programmed alone with the same
// serial number; the run takes no pause between positions. The numbers make
// the devices' transfers differ, so bytes a short block leaves alone show
// whose transfer they were left by.
TEST_P(ParallelRun, EachDeviceGoesThroughTheProtocolOfALoneDevice) {
    const ChipCase chip = GetParam();
    constexpr int kDevices = 4;
    Station gang;
    gang.Plug(chip, kDevices);
    const RunReport report = gang.Run(chip, 0b1111, true, Rolling(gang, "0"));

    ASSERT_EQ(report.Result, kRunSucceeded);
    ASSERT_EQ(report.Devices.size(), static_cast<std::size_t>(kDevices));
    std::vector<platform::RecordedWait> lone_waits;
    for (int device = 0; device < kDevices; ++device) {
        SCOPED_TRACE(device);
        const DeviceOutcome& outcome = report.Devices[static_cast<std::size_t>(device)];
        EXPECT_TRUE(outcome.Success);
        EXPECT_EQ(outcome.Device.Port, "port-" + std::to_string(device + 1));
        ASSERT_TRUE(outcome.RollingValue.has_value());

        Station lone;
        lone.Plug(chip, 1);
        ASSERT_EQ(lone.Run(chip, 1, false, Rolling(lone, *outcome.RollingValue)).Result,
                  kRunSucceeded);
        EXPECT_EQ(gang.Sends(device), lone.Sends(0));
        lone_waits = lone.clock.Waits();
    }
    ASSERT_FALSE(lone_waits.empty());
    ASSERT_EQ(lone_waits.back(), (platform::RecordedWait{platform::WaitKind::Busy, kDevicePauseMs,
                                                         lone_waits.back().AtMs}));
    lone_waits.pop_back();
    const auto by_thread = gang.clock.WaitsByThread();
    EXPECT_FALSE(by_thread.contains(std::this_thread::get_id()))
        << "the run paused between devices";
    ASSERT_EQ(by_thread.size(), static_cast<std::size_t>(kDevices));
    for (const auto& [thread, waits] : by_thread)
        EXPECT_EQ(Shape(waits), Shape(lone_waits));
}

// Each device's node is opened once for its run, whether the run goes one
// device after another or all at once.
TEST_P(ParallelRun, EachNodeIsOpenedOncePerRun) {
    const ChipCase chip = GetParam();
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "one after another");
        Station station;
        station.Plug(chip, 3);
        std::vector<int> before;
        for (int device = 0; device < 3; ++device)
            before.push_back(station.bus.OpensOf(device));
        ASSERT_EQ(station.Run(chip, 0b111, parallel).Result, kRunSucceeded);
        for (int device = 0; device < 3; ++device)
            EXPECT_EQ(station.bus.OpensOf(device) - before[static_cast<std::size_t>(device)], 1)
                << "device " << device;
    }
}

// Every device reserves its own value before it is programmed: distinct,
// consecutive values, each in its own chip, and Count moved on past them.
TEST_P(ParallelRun, EachDeviceGetsAValueOfItsOwn) {
    const ChipCase chip = GetParam();
    Station station;
    station.Plug(chip, 4);
    const RollingPlan plan = Rolling(station, "0");
    const RunReport report = station.Run(chip, 0b1111, true, plan);

    ASSERT_EQ(report.Result, kRunSucceeded);
    const int digits = chip.Tx64 ? 8 : 4;
    std::set<std::string> values;
    for (std::size_t device = 0; device < report.Devices.size(); ++device) {
        SCOPED_TRACE(device);
        const std::optional<std::string>& value = report.Devices[device].RollingValue;
        ASSERT_TRUE(value.has_value());
        values.insert(*value);
        // The value as the chip holds it: little-endian at byte 2 x Address.
        const sim::SimDevice copy = station.bus.Device(static_cast<int>(device));
        const auto flash =
            copy.Memory().Bytes().subspan(0x200, static_cast<std::size_t>(digits / 2));
        std::string in_flash;
        for (auto byte = flash.rbegin(); byte != flash.rend(); ++byte)
            in_flash += HexText(std::span(&*byte, 1));
        EXPECT_EQ(platform::ToLowerAscii(in_flash), *value);
    }
    std::set<std::string> expected;
    for (int k = 0; k < 4; ++k)
        expected.insert(rolling::FormatRollingValue(static_cast<std::uint64_t>(3 * k), digits));
    EXPECT_EQ(values, expected);
    EXPECT_EQ(platform::ReadProfileString(plan.SettingsFile, "Rolling Code", "Count", ""),
              rolling::FormatRollingValue(12, digits));
}

INSTANTIATE_TEST_SUITE_P(Chips, ParallelRun, ::testing::ValuesIn(kChips), ChipName);

// --- A device that fails in the middle ---------------------------------------

struct FaultCase {
    const char* Name;
    void (*Apply)(sim::SimFaults&);
};

constexpr FaultCase kFaults[] = {
    {"Unplugged", [](sim::SimFaults& f) { f.UnplugAfter = 12; }},
    {"AnswersGarbage", [](sim::SimFaults& f) { f.WrongHeader = 0x05; }},
    {"StaysBusy", [](sim::SimFaults& f) { f.BusyForever = true; }},
    {"FailsItsChecksum", [](sim::SimFaults& f) { f.WrongChecksum = sim::ChecksumFault::Verify; }},
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.Name;
}

class ParallelFault : public ::testing::TestWithParam<FaultCase> {};

// The others finish and are verified; the failed one is reported with its
// reason; the next run of the same devices works.
TEST_P(ParallelFault, TheOtherDevicesFinish) {
    const ChipCase chip = kChips[0];
    Station station;
    sim::SimDeviceConfig faulty = ExampleDevice(chip.Chip);
    for (int i = 0; i < 3; ++i) {
        sim::SimDeviceConfig config = ExampleDevice(chip.Chip);
        config.Port = "port-" + std::to_string(i + 1);
        if (i == 1) GetParam().Apply(config.Faults);
        ASSERT_TRUE(station.bus.Plug(config).ok());
    }
    ASSERT_TRUE(firmware::ReadTx5Image(faulty.Firmware, station.image).ok());
    station.table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(chip.Family)));
    ASSERT_TRUE(station.table.OpenHidDevice(0x5E3A, 0x3442));
    ASSERT_EQ(station.table.GetDeviceCount(), 3);

    const RunReport report = station.Run(chip, 0b111, true);

    EXPECT_EQ(report.Result, kRunFailed);
    ASSERT_EQ(report.Devices.size(), 3u);
    EXPECT_TRUE(report.Devices[0].Success);
    EXPECT_TRUE(report.Devices[2].Success);
    EXPECT_FALSE(report.Devices[1].Success);
    EXPECT_EQ(report.Devices[1].Device.Port, "port-2");
    EXPECT_FALSE(report.Devices[1].FailureText().empty());
    EXPECT_EQ(report.DevicesProgrammed, 2u);

    // The healthy devices again, while the failed one is left as it is.
    EXPECT_EQ(station.Run(chip, 0b101, true).Result, kRunSucceeded);
}

INSTANTIATE_TEST_SUITE_P(Faults, ParallelFault, ::testing::ValuesIn(kFaults),
                         [](const auto& param) { return std::string(param.param.Name); });

// --- Boxes and questions -----------------------------------------------------------

// A box a failed device would show waits until every device has ended, and
// names the device; the others are not held up by it.
TEST(ParallelPrompts, BoxesWaitForTheEndOfTheRunAndNameTheirDevice) {
    const ChipCase chip = kChips[0];
    Station station;
    for (int i = 0; i < 3; ++i) {
        sim::SimDeviceConfig config = ExampleDevice(chip.Chip);
        config.Port = "port-" + std::to_string(i + 1);
        // The boot-mode request is the device's first transfer.
        if (i != 1) config.Faults.FailSend = 1;
        ASSERT_TRUE(station.bus.Plug(config).ok());
    }
    ASSERT_TRUE(firmware::ReadTx5Image(ExampleDevice(chip.Chip).Firmware, station.image).ok());
    station.table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(chip.Family)));
    ASSERT_TRUE(station.table.OpenHidDevice(0x5E3A, 0x3442));

    const RunReport report = station.Run(chip, 0b111, true);

    EXPECT_TRUE(report.Devices[1].Success);
    EXPECT_EQ(station.prompts.prompts(),
              std::vector{txisp::testing::Message(
                  "Error", "port-1: " + std::string(isp::kReturnBootModeFailed) +
                               "\nport-3: " + std::string(isp::kReturnBootModeFailed))});
}

// A question is asked at once, naming the device's port; the answer is that
// device's alone.
TEST(ParallelPrompts, AQuestionNamesItsDevice) {
    const ChipCase chip = kChips[0];
    Station station;
    for (int i = 0; i < 2; ++i) {
        sim::SimDeviceConfig config = ExampleDevice(chip.Chip);
        config.Port = "port-" + std::to_string(i + 1);
        config.Faults.CrystalMismatch = i == 0;
        ASSERT_TRUE(station.bus.Plug(config).ok());
    }
    ASSERT_TRUE(firmware::ReadTx5Image(ExampleDevice(chip.Chip).Firmware, station.image).ok());
    station.table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(chip.Family)));
    ASSERT_TRUE(station.table.OpenHidDevice(0x5E3A, 0x3442));
    station.prompts.QueueAnswer(false);

    const RunReport report = station.Run(chip, 0b11, true);

    EXPECT_EQ(
        station.prompts.prompts(),
        std::vector{txisp::testing::Question(
            "Error",
            "port-1: X'tal setting in code option does not match!! Do you want to continue?")});
    EXPECT_FALSE(report.Devices[0].Success);
    EXPECT_TRUE(report.Devices[1].Success);
}

// --- A stranger at a freed port --------------------------------------------------

// Pulls a device off the bus once it is programming, and puts another one,
// waiting in its boot loader, at the same port.
class SwapAtProgramming final : public RunObserver {
public:
    SwapAtProgramming(sim::SimBus& bus, sim::SimDeviceConfig stranger)
        : bus_(bus), stranger_(std::move(stranger)) {}

    void OnDeviceStep(int device_number, FailureStep step) override {
        if (device_number != 1 || step != FailureStep::Program || swapped_) return;
        swapped_ = true;
        bus_.Unplug(0);
        const Result<int> plugged = bus_.Plug(stranger_);
        stranger_index_ = plugged ? *plugged : -1;
    }
    void OnProgress(int) override {}
    void OnStep(int) override {}
    void OnTrace(std::string_view) override {}
    void OnRunFinished(const RunReport&) override {}

    int StrangerIndex() const { return stranger_index_; }

private:
    sim::SimBus& bus_;
    sim::SimDeviceConfig stranger_;
    bool swapped_ = false;
    int stranger_index_ = -1;
};

TEST(ParallelStranger, ADevicePluggedIntoAFreedPortIsNotProgrammed) {
    const ChipCase chip = kChips[0];
    platform::VirtualClock clock;
    sim::SimBus bus{clock};
    hid::HidDeviceTable table{bus};
    firmware::FirmwareImage image;
    txisp::testing::RecordingPrompts prompts;
    for (int i = 0; i < 2; ++i) {
        sim::SimDeviceConfig config = ExampleDevice(chip.Chip);
        config.Port = "port-" + std::to_string(i + 1);
        ASSERT_TRUE(bus.Plug(config).ok());
    }
    sim::SimDeviceConfig stranger = ExampleDevice(chip.Chip);
    stranger.Port = "port-1";
    stranger.StartInBootLoader = true;
    ASSERT_TRUE(firmware::ReadTx5Image(stranger.Firmware, image).ok());
    table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(chip.Family)));
    ASSERT_TRUE(table.OpenHidDevice(0x5E3A, 0x3442));
    SwapAtProgramming observer(bus, stranger);
    RunParams params;
    params.DeviceMask = 0b11;
    params.Family = chip.Family;
    params.Timing = IspTimingFor(chip.Family);
    params.Vid = 0x5E3A;
    params.Pid = 0x3442;
    params.Password = {0x40, 0x17, 0x29, 0x58};
    params.Parallel = true;

    const RunReport report = ProgramWorker(params, {table, clock, image, observer, prompts, {}});

    ASSERT_GE(observer.StrangerIndex(), 0);
    EXPECT_FALSE(report.Devices[0].Success);
    EXPECT_TRUE(report.Devices[1].Success);
    for (const sim::Transfer& t : bus.Transcript())
        EXPECT_NE(t.Device, observer.StrangerIndex()) << "the stranger got a transfer";
}

}  // namespace
}  // namespace txisp::engine::testing
