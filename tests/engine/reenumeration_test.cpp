// Devices whose boot loader has a USB identity of its own: the boot-mode
// request sends them off the bus, and they come back as a new node at the
// same port. The run follows them there and programs them in the same run.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "engine_harness.h"
#include "platform/ini_profile.h"

namespace txisp::engine::testing {
namespace {

std::vector<std::string> LogLines(const std::optional<std::filesystem::path>& file) {
    std::vector<std::string> lines;
    if (!file) return lines;
    std::ifstream in(*file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool HasLineEndingWith(const std::vector<std::string>& lines, std::string_view end) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.ends_with(end); });
}

class ReenumerationTest : public EngineTest {
protected:
    static sim::SimDeviceConfig Reenumerating(std::string_view chip, int drop_delay_ms = 0,
                                              int reenumerate_delay_ms = 300) {
        sim::SimDeviceConfig config = ExampleDevice(chip);
        config.Switch = sim::SwitchStyle::Reenumerate;
        config.DropDelayMs = drop_delay_ms;
        config.ReenumerateDelayMs = reenumerate_delay_ms;
        return config;
    }

    // The transfers to `device` that failed, as "set sim:1/0" / "get sim:1/0".
    std::vector<std::string> FailedTransfers() const {
        std::vector<std::string> failed;
        for (const sim::Transfer& t : bus_.Transcript()) {
            if (t.Ok) continue;
            failed.push_back((t.Direction == sim::TransferDirection::Set ? "set " : "get ") +
                             t.Path);
        }
        return failed;
    }
};

struct FollowCase {
    const char* Name;
    const char* Chip;
    int DropDelayMs;
    // The boot loader's identity and new node.
    const char* BootLoader;
};

void PrintTo(const FollowCase& c, std::ostream* out) {
    *out << c.Name;
}

class FollowedDevice : public ReenumerationTest,
                       public ::testing::WithParamInterface<FollowCase> {};

// Gone at once, the first command finds no device behind its node. Gone
// 15 ms after the request, the first command (sent after the boot loader's
// 10 ms) reaches a device that answers nothing, and the node goes after it.
TEST_P(FollowedDevice, IsProgrammedInTheRunThatSentItAway) {
    const FollowCase& c = GetParam();
    const sim::SimDeviceConfig config = Reenumerating(c.Chip, c.DropDelayMs);
    Plug(config);
    const firmware::ChipFamily family = firmware::FindChipFamily(c.Chip, firmware::kNoFamily);
    LoadFirmware(config, family);
    Find(family);
    const RunReport report = Run(Params(family));

    EXPECT_EQ(report.Result, kRunSucceeded);
    EXPECT_EQ(report.DevicesProgrammed, 1u);
    ASSERT_EQ(report.Devices.size(), 1u);
    const DeviceOutcome& device = report.Devices[0];
    EXPECT_TRUE(device.Success) << device.FailureText();
    EXPECT_EQ(device.Device.DeviceNumber, 1);
    EXPECT_TRUE(device.DeviceVersion.has_value());
    // The one failed transfer is the first command on the node it left.
    const std::vector<std::string> failed = FailedTransfers();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "set sim:1/0");
    EXPECT_TRUE(HasLineEndingWith(LogLines(report.TraceLog),
                                  std::string("device 1 left sim:1/0 and came back at sim-usb-1 "
                                              "as the boot loader ") +
                                      c.BootLoader))
        << ::testing::PrintToString(LogLines(report.TraceLog));
    // The failed first command left no trace of the system's own.
    for (const std::string& line : observer_.Traces())
        EXPECT_FALSE(line.ends_with("Failed!!")) << line;
    // Programmed: its application comes back with the sample firmware's
    // version.
    clock_.BusyWaitMs(1000);
    bus_.Poll();
    const sim::SimDevice after = bus_.Device(0);
    EXPECT_EQ(after.Mode(), sim::DeviceMode::Application);
    EXPECT_EQ(after.Memory().AppVersion(), 0x0101);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, FollowedDevice, ::testing::Values(
    FollowCase{"Tx5GoneAtOnce", "TX5K3317", 0, "5E3A:7300, now sim:2/0"},
    FollowCase{"Tx5GoneAfterTheFirstCommand", "TX5K3317", 15, "5E3A:7300, now sim:2/0"},
    FollowCase{"PolledGoneAtOnce", "TX5K33E28", 0, "5E3A:75F0, now sim:2/0"},
    FollowCase{"Tx64GoneAtOnce", "TX64K36x", 0, "5E3A:7900, now sim:2/0"},
    FollowCase{"Tx64GoneAfterTheFirstCommand", "TX64K36x", 15, "5E3A:7900, now sim:2/0"}),
    [](const auto& param) { return std::string(param.param.Name); });
// clang-format on

// The second of three devices re-enumerates; all three keep their places,
// numbers and rolling values.
TEST_F(ReenumerationTest, OtherDevicesOfTheRunAreLeftAsTheyWere) {
    const auto settings = state_ / "TX5K3317.INI";
    for (const auto& [key, value] :
         {std::pair{"Address", "0x100"}, {"Word_Length", "1"}, {"Count", "00FE"}, {"Step", "0002"}})
        ASSERT_TRUE(platform::WriteProfileString(settings, "Rolling Code", key, value));
    for (int i = 0; i < 3; ++i) {
        sim::SimDeviceConfig config =
            i == 1 ? Reenumerating("TX5K3317", 15) : ExampleDevice("TX5K3317");
        Plug(config);
        LoadFirmware(config, 0);
    }
    Find(0);
    RunParams params = Params(0, 0b111);
    params.Rolling = RollingPlan{.SettingsFile = settings,
                                 .Width = rolling::RollingWidth::Words16,
                                 .Product = "sample",
                                 .Simulated = false};
    const RunReport report = Run(params);

    EXPECT_EQ(report.Result, kRunSucceeded);
    EXPECT_EQ(report.DevicesProgrammed, 3u);
    ASSERT_EQ(report.Devices.size(), 3u);
    const char* const values[] = {"00fe", "0100", "0102"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const DeviceOutcome& device = report.Devices[static_cast<std::size_t>(i)];
        EXPECT_TRUE(device.Success) << device.FailureText();
        EXPECT_EQ(device.Device.DeviceNumber, i + 1);
        EXPECT_EQ(device.RollingValue, values[i]);
        const sim::SimDevice copy = bus_.Device(i);
        EXPECT_EQ(
            HexText(copy.Memory().Bytes().subspan(0x200, 2)),
            HexText(std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xFE + 2 * i),
                                              static_cast<std::uint8_t>(i == 0 ? 0x00 : 0x01)}));
    }
    // Only the device that went away saw a failed transfer, and the others'
    // transfers all went to the nodes they were found at.
    for (const sim::Transfer& t : bus_.Transcript()) {
        if (t.Device != 1) {
            EXPECT_TRUE(t.Ok) << t.Path;
            EXPECT_EQ(t.Path, t.Device == 0 ? "sim:1/0" : "sim:3/0");
        }
    }
}

// A device that is not back in time fails as the first command on its gone
// node failed, after the whole timeout; the next device still runs.
TEST_F(ReenumerationTest, DeviceNotBackInTimeFailsAndTheRunGoesOn) {
    Plug(Reenumerating("TX5K3317", 0, 6000));
    const sim::SimDeviceConfig second = ExampleDevice("TX5K3317");
    Plug(second);
    LoadFirmware(second, 0);
    Find(0);
    RunParams params = Params(0, 0b11);
    params.ReenumerateTimeoutMs = 2000;
    const RunReport report = Run(params);

    EXPECT_EQ(report.Result, kRunFailed);
    ASSERT_EQ(report.Devices.size(), 2u);
    const std::optional<DeviceFailure>& failure = report.Devices[0].Failure;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Text, "Command Out :Get Firmware Version (0x01) Failed!!");
    EXPECT_EQ(FailureStepName(failure->Step), "version_read");
    EXPECT_EQ(failure->SystemError, ENODEV);
    EXPECT_TRUE(observer_.HasTrace("Command Out :Get Firmware Version (0x01) Failed!!"));
    EXPECT_TRUE(report.Devices[1].Success) << report.Devices[1].FailureText();
    EXPECT_TRUE(HasLineEndingWith(LogLines(report.TraceLog),
                                  "device 1: no boot loader 5E3A:7300 came to sim-usb-1 within "
                                  "2000 ms of sim:1/0 failing"));

    // The wait is the timeout, in sleeps, and no more.
    std::int64_t slept = 0;
    for (const platform::RecordedWait& wait : clock_.Waits()) {
        if (wait.Kind == platform::WaitKind::Sleep) slept += wait.Ms;
    }
    EXPECT_EQ(slept, 2000);
}

// A boot loader of the same family turning up at another port is another
// device: it is not taken for the one that left.
TEST_F(ReenumerationTest, BootLoaderAtAnotherPortIsNotTaken) {
    Plug(Reenumerating("TX5K3317", 0, 6000));
    sim::SimDeviceConfig stranger = ExampleDevice("TX5K3317");
    stranger.StartInBootLoader = true;
    stranger.Interfaces = {sim::SimInterface{}};
    stranger.Interfaces[0].PhysicalPath = "sim-usb-7/input0";
    stranger.Timeline = {{100, sim::PlugAction::Plug}};
    Plug(stranger);
    LoadFirmware(ExampleDevice("TX5K3317"), 0);
    Find(0);
    const RunReport report = Run(Params(0));

    ASSERT_EQ(report.Devices.size(), 1u);
    EXPECT_FALSE(report.Devices[0].Success);
    EXPECT_TRUE(bus_.IsPresent(1)) << "the other boot loader never came";
    for (const sim::Transfer& t : bus_.Transcript())
        EXPECT_NE(t.Device, 1) << t.Path;
}

}  // namespace
}  // namespace txisp::engine::testing
