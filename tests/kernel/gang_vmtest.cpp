// Parallel runs over real hidraw nodes: four devices that txisp-uhid presents
// programmed at the same time by one run of the engine, each through its own
// node held open, and one of them pulled off in the middle. Each device's
// flash, as txisp-uhid leaves it, is compared byte for byte with the flash of
// a device programmed alone on the in-process simulated bus.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/program_worker.h"
#include "firmware/chip_data.h"
#include "firmware/tx5_file.h"
#include "firmware/tx64_file.h"
#include "hid/hid_device_table.h"
#include "hid/hidraw_backend.h"
#include "platform/clock.h"
#include "sim/scenario.h"
#include "sim/sim_bus.h"
#include "vm_support.h"

namespace txisp::kernel_tests {
namespace {

constexpr std::uint16_t kVid = 0x5E3A;
constexpr std::uint16_t kPid = 0x3442;
constexpr int kGang = 4;

class QuietObserver final : public engine::RunObserver {
public:
    void OnProgress(int) override {}
    void OnStep(int) override {}
    void OnTrace(std::string_view) override {}
    void OnRunFinished(const engine::RunReport&) override {}
};

class YesPrompts final : public platform::Prompts {
public:
    void ShowMessage(std::string_view, std::string_view) override {}
    bool AskYesNo(std::string_view, std::string_view) override { return true; }
};

bool IsTx64(const std::string& chip) {
    return chip.starts_with("TX64");
}

std::string FirmwareOf(const std::string& chip) {
    return (Examples() / "firmware" / (chip + (IsTx64(chip) ? ".hex" : ".TX5"))).string();
}

bool LoadImage(const std::string& chip, firmware::ChipFamily family,
               firmware::FirmwareImage& image) {
    if (IsTx64(chip)) return firmware::LoadHexBinFile(FirmwareOf(chip), family, image).Outcome.ok();
    return firmware::ReadTx5Image(FirmwareOf(chip), image).ok();
}

engine::RunParams ParamsFor(const std::string& chip, firmware::ChipFamily family, int mask,
                            bool parallel) {
    engine::RunParams params;
    params.DeviceMask = mask;
    params.Family = family;
    params.Timing = engine::IspTimingFor(family);
    params.Vid = kVid;
    params.Pid = kPid;
    params.Password = {0x40, 0x17, 0x29, 0x58};
    params.ChipName = chip;
    params.Parallel = parallel;
    return params;
}

class KernelGang : public UhidTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        UhidTest::SetUp();
        if (IsSkipped()) return;
        chip_ = GetParam();
        family_ = firmware::FindChipFamily(chip_, -1);
        ASSERT_GE(family_, 0) << chip_;
        ASSERT_TRUE(LoadImage(chip_, family_, image_)) << FirmwareOf(chip_);
    }

    // The flash of the example's device programmed alone on the simulated
    // bus, with the virtual clock: what every device of the gang must hold.
    std::vector<std::uint8_t> FlashOfALoneDevice() {
        const Result<sim::Scenario> scenario =
            sim::LoadScenario(Examples() / "sim" / (chip_ + ".json"));
        EXPECT_TRUE(scenario) << scenario.error();
        if (!scenario) return {};
        platform::VirtualClock clock;
        sim::SimBus bus(clock);
        EXPECT_TRUE(sim::PlugScenario(bus, *scenario));
        hid::HidDeviceTable table(bus);
        table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(family_)));
        EXPECT_TRUE(table.OpenHidDevice(kVid, kPid));
        firmware::FirmwareImage image;
        EXPECT_TRUE(LoadImage(chip_, family_, image));
        QuietObserver observer;
        YesPrompts prompts;
        const engine::RunReport report = engine::ProgramWorker(
            ParamsFor(chip_, family_, 1, false), {table, clock, image, observer, prompts, {}});
        EXPECT_EQ(report.Result, engine::kRunSucceeded);
        const sim::SimDevice device = bus.Device(0);
        const std::span<const std::uint8_t> flash = device.Memory().Bytes();
        return {flash.begin(), flash.end()};
    }

    // One parallel run over every device the hidraw nodes offer, on the
    // real clock.
    engine::RunReport ProgramAllAtOnce() {
        hid::HidrawBackend backend;
        hid::HidDeviceTable table(backend);
        table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(family_)));
        EXPECT_TRUE(table.OpenHidDevice(kVid, kPid));
        EXPECT_EQ(table.GetDeviceCount(), kGang);
        QuietObserver observer;
        YesPrompts prompts;
        return engine::ProgramWorker(
            ParamsFor(chip_, family_, (1 << kGang) - 1, true),
            {table, platform::SteadyClock::Instance(), image_, observer, prompts, {}});
    }

    // "sim-usb-3" -> 3: the device's place in the scenario.
    static int PlaceOf(const engine::DeviceOutcome& outcome) {
        const std::string& port = outcome.Device.Port;
        const std::size_t dash = port.rfind('-');
        return dash == std::string::npos ? 0 : std::atoi(port.c_str() + dash + 1);
    }

    std::string chip_;
    firmware::ChipFamily family_ = 0;
    firmware::FirmwareImage image_;
};

TEST_P(KernelGang, FourDevicesProgrammedAtOnceEachHoldTheImage) {
    const auto devices = Start(R"({"devices": [{"chip": ")" + chip_ + R"(", "count": )" +
                               std::to_string(kGang) + "}]}");
    ASSERT_TRUE(devices);
    const std::vector<std::uint8_t> expected = FlashOfALoneDevice();
    ASSERT_FALSE(expected.empty());

    const engine::RunReport report = ProgramAllAtOnce();
    EXPECT_EQ(report.Result, engine::kRunSucceeded);
    ASSERT_EQ(report.Devices.size(), std::size_t(kGang));
    std::set<int> places;
    for (const engine::DeviceOutcome& outcome : report.Devices) {
        EXPECT_TRUE(outcome.Success) << outcome.Device.Port << ": " << outcome.FailureText();
        places.insert(PlaceOf(outcome));
    }
    EXPECT_EQ(places, (std::set<int>{1, 2, 3, 4}));
    std::printf("%d x %s programmed at once in %lld ms\n", kGang, chip_.c_str(),
                static_cast<long long>(report.ElapsedMs));

    ASSERT_EQ(devices->Stop(), 0) << devices->Output();
    for (int place = 1; place <= kGang; ++place) {
        SCOPED_TRACE(place);
        const std::optional<std::vector<std::uint8_t>> flash = devices->Flash(place);
        ASSERT_TRUE(flash);
        EXPECT_TRUE(*flash == expected);
    }
}

// The third device leaves the bus after 300 transfers, well into its
// programming: its node goes away under the run. The others go on to the end
// and are verified; the run fails and names the device that left. The
// kernel takes the node away only once the requests in flight on the other
// nodes are answered, so this also catches a simulator that stops answering
// them while a device leaves (they would fail with EIO after 5 s).
TEST_P(KernelGang, ADeviceUnpluggedMidRunFailsAloneAndTheOthersFinish) {
    constexpr int kUnplugged = 3;
    std::string scenario = R"({"devices": [)";
    for (int place = 1; place <= kGang; ++place) {
        if (place > 1) scenario += ", ";
        scenario += R"({"chip": ")" + chip_ + R"(")";
        if (place == kUnplugged) scenario += R"(, "faults": {"unplug_after": 300})";
        scenario += "}";
    }
    scenario += "]}";
    const auto devices = Start(scenario);
    ASSERT_TRUE(devices);
    const std::vector<std::uint8_t> expected = FlashOfALoneDevice();
    ASSERT_FALSE(expected.empty());

    const engine::RunReport report = ProgramAllAtOnce();
    EXPECT_EQ(report.Result, engine::kRunFailed);
    ASSERT_EQ(report.Devices.size(), std::size_t(kGang));
    EXPECT_EQ(report.DevicesProgrammed, std::uint64_t(kGang - 1));
    for (const engine::DeviceOutcome& outcome : report.Devices) {
        SCOPED_TRACE(outcome.Device.Port);
        if (PlaceOf(outcome) == kUnplugged) {
            EXPECT_FALSE(outcome.Success);
            ASSERT_TRUE(outcome.Failure);
            // The transfer failed because the node went away, and says so.
            EXPECT_TRUE(outcome.Failure->SystemError) << outcome.FailureText();
        } else {
            EXPECT_TRUE(outcome.Success)
                << outcome.FailureText() << " in block "
                << (outcome.Failure && outcome.Failure->Block ? *outcome.Failure->Block : -1)
                << ", errno "
                << (outcome.Failure && outcome.Failure->SystemError ? *outcome.Failure->SystemError
                                                                    : 0);
        }
    }

    ASSERT_EQ(devices->Stop(), 0) << devices->Output();
    EXPECT_NE(devices->Output().find("removed sim:3/0"), std::string::npos) << devices->Output();
    for (int place = 1; place <= kGang; ++place) {
        if (place == kUnplugged) continue;
        SCOPED_TRACE(place);
        const std::optional<std::vector<std::uint8_t>> flash = devices->Flash(place);
        ASSERT_TRUE(flash);
        EXPECT_TRUE(*flash == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, KernelGang, ::testing::Values("TX5K3317", "TX64K36x"));

}  // namespace
}  // namespace txisp::kernel_tests
