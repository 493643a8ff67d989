// A command that fails on its way to the device or is refused by it: the
// name the run reports it under, the step it ends, and that nothing more is
// sent to the device. The status-polled set reports some commands under the
// 8-byte set's names and the rest under their own, so each is named here.
// And the Return User Mode that ends a run, which only sequence C consults.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "engine_harness.h"

namespace txisp::engine::testing {
namespace {

struct CommandFailureCase {
    const char* Name;
    std::uint8_t Command;
    int Occurrence;      // of requests with that command code, sub-indexes counted alike
    bool DeviceRefuses;  // the device answers NAK; otherwise the send fails
    const char* Trace;
    const char* Step;
};

void PrintTo(const CommandFailureCase& c, std::ostream* out) {
    *out << c.Name;
}

class PolledCommandFailure : public EngineTest,
                             public ::testing::WithParamInterface<CommandFailureCase> {};

TEST_P(PolledCommandFailure, IsReportedUnderItsOwnName) {
    const CommandFailureCase& c = GetParam();
    sim::SimDeviceConfig config = ExampleDevice("TX5K33E28");
    if (c.DeviceRefuses) config.Faults.Nak = c.Command;
    Plug(config);
    LoadFirmware(config, 6);
    Find(6);
    if (!c.DeviceRefuses) FailRequest(c.Command, c.Occurrence, EPIPE);
    // Every request the host tried, status requests left out.
    auto tried = std::make_shared<std::vector<std::uint8_t>>();
    tap_.OnAfterSend([tried](std::span<const std::uint8_t> report, bool) {
        if (report.size() >= 4 && report[2] == 0xAA && report[3] == 0x55 && report[1] != 0x2A)
            tried->push_back(report[1]);
    });

    const RunReport report = Run(Params(6));

    EXPECT_EQ(report.Result, kRunFailed);
    ASSERT_EQ(report.Devices.size(), 1u);
    ASSERT_TRUE(report.Devices[0].Failure);
    const engine::DeviceFailure& failure = *report.Devices[0].Failure;
    EXPECT_EQ(failure.Text, c.Trace);
    EXPECT_EQ(FailureStepName(failure.Step), c.Step);
    EXPECT_EQ(failure.SystemError, c.DeviceRefuses ? std::nullopt : std::optional<int>(EPIPE));
    EXPECT_TRUE(observer_.HasTrace(c.Trace));
    EXPECT_EQ(report.DevicesProgrammed, 0u);
    // The failed command was the last one tried.
    ASSERT_FALSE(tried->empty());
    EXPECT_EQ(tried->back(), c.Command);
    EXPECT_EQ(std::count(tried->begin(), tried->end(), c.Command), c.Occurrence);
    EXPECT_EQ(bus_.Device(0).Mode(), sim::DeviceMode::BootLoader);
}

// Requests in order: 20 21 22 29 29 23 24 26 25 (blocks) 29 29 28 28 29 29 26 27.
// clang-format off
INSTANTIATE_TEST_SUITE_P(SequenceC, PolledCommandFailure, ::testing::Values(
    CommandFailureCase{"EncryptionResetNotSent", 0x23, 1, false,
        "Command Out :Set Encryption Algorithm (0x03) Failed!!", "encryption_reset"},
    CommandFailureCase{"EraseRequestNotSent", 0x24, 1, false,
        "Command Out :Enable Erase (0x04) Failed!!", "erase"},
    CommandFailureCase{"BlankCheckNotSent", 0x26, 1, false,
        "Command Out :Get Check Sum (0x26) Failed!!", "blank_check"},
    CommandFailureCase{"BlankCheckRefused", 0x26, 1, true,
        "Command Response :Get Check Sum (0x26) Failed!!", "blank_check"},
    CommandFailureCase{"EnableProgramNotSent", 0x25, 1, false,
        "Command Out :Enable Program (0x25) Failed!!", "program"},
    CommandFailureCase{"EnableProgramRefused", 0x25, 1, true,
        "Command Response :Enable Program (0x25) Failed!!", "program"},
    // The read before the erase goes under the 8-byte name; the option
    // update's reads under their own.
    CommandFailureCase{"OptionReadBeforeTheEraseNotSent", 0x29, 1, false,
        "Command Out :Get Code Option (0x09) Failed!!", "crystal_check"},
    CommandFailureCase{"OptionUpdateReadNotSent", 0x29, 3, false,
        "Command Out :Get Code Option (0x29) Failed!!", "code_option"},
    CommandFailureCase{"OptionReadBackNotSent", 0x29, 5, false,
        "Command Out :Get Code Option (0x29) Failed!!", "code_option"},
    CommandFailureCase{"FirstOptionWordNotSent", 0x28, 1, false,
        "Command Out :Set Code Option (0x28) Failed!!", "code_option"},
    CommandFailureCase{"SecondOptionWordNotSent", 0x28, 2, false,
        "Command Out :Set Code Option (0x28) Failed!!", "code_option"},
    CommandFailureCase{"OptionWriteRefused", 0x28, 1, true,
        "Command Response :Set Code Option (0x28) Failed!!", "code_option"},
    CommandFailureCase{"VerifyNotSent", 0x26, 2, false,
        "Command Out :Get Check Sum (0x26) Failed!!", "verify"},
    // Sequence C consults its Return User Mode: the image verified, yet the
    // device is not counted as programmed.
    CommandFailureCase{"ReturnUserModeNotSent", 0x27, 1, false,
        "Command Out :Return User Mode (0x27) Failed!!", "return_to_user_mode"}),
    [](const auto& param) { return std::string(param.param.Name); });
// clang-format on

TEST_F(EngineTest, PolledReturnUserModeFailsOnlyAfterTheVerification) {
    PlugExample("TX5K33E28");
    FailRequest(0x27, 1, EPIPE);
    Run(Params(6));
    const std::vector<std::string> traces = observer_.Traces();
    const auto verified = std::find(traces.begin(), traces.end(), "Data Verify OK!!");
    const auto failed =
        std::find(traces.begin(), traces.end(), "Command Out :Return User Mode (0x27) Failed!!");
    ASSERT_NE(verified, traces.end());
    ASSERT_NE(failed, traces.end());
    EXPECT_LT(verified, failed);
}

// Every other sequence sends Return User Mode and goes on whatever became of
// it: a device whose send failed is programmed, and stays in its boot loader.
struct UnconsultedCase {
    const char* Name;
    const char* Chip;
    int Variant;  // -1: the example scenario's
};

void PrintTo(const UnconsultedCase& c, std::ostream* out) {
    *out << c.Name;
}

class UnconsultedReturnUserMode : public EngineTest,
                                  public ::testing::WithParamInterface<UnconsultedCase> {};

TEST_P(UnconsultedReturnUserMode, LeavesTheDeviceProgrammed) {
    const UnconsultedCase& c = GetParam();
    sim::SimDeviceConfig config = ExampleDevice(c.Chip);
    if (c.Variant >= 0) config.Variant = c.Variant;
    Plug(config);
    const firmware::ChipFamily family = firmware::FindChipFamily(c.Chip, firmware::kNoFamily);
    LoadFirmware(config, family);
    Find(family);
    FailRequest(0x07, 1, EPIPE);

    const RunReport report = Run(Params(family));

    EXPECT_EQ(report.Result, kRunSucceeded);
    ASSERT_EQ(report.Devices.size(), 1u);
    EXPECT_TRUE(report.Devices[0].Success) << report.Devices[0].FailureText();
    EXPECT_EQ(report.DevicesProgrammed, 1u);
    EXPECT_TRUE(observer_.HasTrace("Data Verify OK!!"));
    EXPECT_EQ(bus_.Device(0).Mode(), sim::DeviceMode::BootLoader);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sequences, UnconsultedReturnUserMode, ::testing::Values(
    UnconsultedCase{"A", "TX5K3317", -1},
    UnconsultedCase{"B", "TX5K3307B", -1},
    UnconsultedCase{"D", "TX5K3390D", 0},
    UnconsultedCase{"E", "TX5K3390D", 1},
    UnconsultedCase{"F", "TX5K33E55B", -1},
    UnconsultedCase{"G", "TX64K36x", -1}),
    [](const auto& param) { return std::string(param.param.Name); });
// clang-format on

}  // namespace
}  // namespace txisp::engine::testing
