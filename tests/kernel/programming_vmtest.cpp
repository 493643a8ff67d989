// Whole runs of txisp over real hidraw nodes: one chip of each command set,
// a device that re-enumerates into its boot loader within the run, and one
// that is pulled off in the middle of a run.

#include <gtest/gtest.h>

#include <chrono>

#include "vm_support.h"

namespace txisp::kernel_tests {
namespace {

class KernelRun : public UhidTest {
protected:
    static std::string Firmware(const std::string& chip) {
        const bool tx64 = chip.starts_with("TX64");
        return (Examples() / "firmware" / (chip + (tx64 ? ".hex" : ".TX5"))).string();
    }

    static ProcessResult Program(const std::string& chip) {
        return RunTxisp({"program", "--chip", chip, "--file", Firmware(chip), "--yes", "--json"});
    }
};

class KernelProgramming : public KernelRun, public ::testing::WithParamInterface<const char*> {};

// Devices that leave the bus while a run talks to them.
class KernelReplug : public KernelRun {};

// Family 0 (8-byte blocks), family 6 (status-polled) and family 9 (64-byte
// blocks, with an erase the host polls for) with their sample firmware.
TEST_P(KernelProgramming, ProgramsTheSampleFirmware) {
    const std::string chip = GetParam();
    const auto devices = Start(ExampleScenario(chip));
    ASSERT_TRUE(devices);
    const std::string node = devices->Nodes().at("sim:1/0");

    const ProcessResult run = Program(chip);
    ASSERT_EQ(run.ExitCode, 0) << run.Describe();
    const nlohmann::json json = JsonOf(run);
    EXPECT_EQ(json["result"], "success");
    ASSERT_EQ(json["devices"].size(), 1u) << run.Out;
    EXPECT_EQ(json["devices"][0]["device_path"], node);
    EXPECT_EQ(json["devices"][0]["physical_path"], "sim-usb-1/input0");
    std::printf("%s programmed in %d ms\n", chip.c_str(), json["duration_ms"].get<int>());

    // Back in its application, which the new image made 0x0101.
    const ProcessResult info = RunTxisp({"info", "--chip", chip, "--json"});
    ASSERT_EQ(info.ExitCode, 0) << info.Describe();
    EXPECT_EQ(JsonOf(info)["version"], "0101");
    EXPECT_EQ(devices->Stop(), 0) << devices->Output();
}

INSTANTIATE_TEST_SUITE_P(CommandSets, KernelProgramming,
                         ::testing::Values("TX5K3317", "TX5K33E28", "TX64K36x"));

// The boot-mode request sends the device off the bus: its uhid device is
// destroyed, and created again under its chip's boot-loader PID, with a new
// hidraw node at the same port. One run follows it there and programs it,
// and it comes back once more as the new application. Dropped at once, the
// first command finds the node gone; dropped 40 ms after the request, the
// first command reaches a device that answers nothing, and the node goes
// after it.
TEST_F(KernelReplug, ADeviceThatReenumeratesIsProgrammedInOneRun) {
    for (const int drop_delay_ms : {0, 40}) {
        SCOPED_TRACE(drop_delay_ms);
        const auto devices =
            Start(R"({"devices": [{"chip": "TX5K3317", "switch": "reenumerate",
                                                    "drop_delay_ms": )" +
                  std::to_string(drop_delay_ms) + R"(, "reenumerate_delay_ms": 300}]})");
        ASSERT_TRUE(devices);
        const std::string application = devices->Nodes().at("sim:1/0");

        const ProcessResult run = Program("TX5K3317");
        ASSERT_EQ(run.ExitCode, 0) << run.Describe() << devices->Output();
        const nlohmann::json json = JsonOf(run);
        ASSERT_EQ(json["devices"].size(), 1u) << run.Out;
        EXPECT_EQ(json["devices"][0]["device"], 1);
        EXPECT_EQ(json["devices"][0]["result"], "success");
        EXPECT_EQ(json["devices"][0]["device_path"], application);

        const ProcessResult info =
            RunTxisp({"info", "--chip", "TX5K3317", "--wait", "10", "--json"});
        ASSERT_EQ(info.ExitCode, 0) << info.Describe();
        EXPECT_EQ(JsonOf(info)["pid"], "3442");
        EXPECT_EQ(JsonOf(info)["version"], "0101");

        EXPECT_EQ(devices->Stop(), 0);
        // Application, boot loader, application: three kernel devices in turn.
        const std::string log = devices->Output();
        EXPECT_NE(log.find("removed sim:1/0"), std::string::npos) << log;
        EXPECT_NE(log.find("created sim:2/0 5E3A:7300"), std::string::npos) << log;
        EXPECT_NE(log.find("created sim:3/0 5E3A:3442"), std::string::npos) << log;
    }
}

TEST_F(KernelReplug, ADeviceRemovedMidRunFailsTheRunCleanly) {
    const auto devices = Start(R"({"devices": [{"chip": "TX5K3317",
                                                "faults": {"unplug_after": 200}}]})");
    ASSERT_TRUE(devices);

    const auto started = std::chrono::steady_clock::now();
    const ProcessResult run = Program("TX5K3317");
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_EQ(run.ExitCode, 1) << run.Describe();
    const nlohmann::json json = JsonOf(run);
    EXPECT_EQ(json["result"], "failure") << run.Out;
    ASSERT_EQ(json["devices"].size(), 1u) << run.Out;
    EXPECT_EQ(json["devices"][0]["result"], "failure");
    // The first failed transfer ends the device; nothing waits for it.
    EXPECT_LT(seconds, 30);

    const ProcessResult list = RunTxisp({"list", "--json"});
    EXPECT_EQ(JsonOf(list)["devices"], nlohmann::json::array()) << list.Out;
    EXPECT_EQ(devices->Stop(), 0);
    EXPECT_NE(devices->Output().find("removed sim:1/0"), std::string::npos) << devices->Output();
}

}  // namespace
}  // namespace txisp::kernel_tests
