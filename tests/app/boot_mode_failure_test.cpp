// One device of a production line does not take the boot-mode request: the
// operator is told at once, that device gets no ISP command, the run counts
// as failed, and the devices before and after it are programmed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "station_harness.h"

namespace txisp::app::testing {
namespace {

using ::testing::ElementsAre;

bool FileHasLineEndingWith(const fs::path& file, std::string_view end) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with(end)) return true;
    }
    return false;
}

TEST_F(StationTest, BootModeRequestFailingForOneDeviceOfSeveral) {
    constexpr int kDevices = 3;
    for (int failing = 0; failing < kDevices; ++failing) {
        SCOPED_TRACE("device " + std::to_string(failing + 1) + " fails");
        Restart();
        std::vector<int> devices;
        for (int i = 0; i < kDevices; ++i) {
            sim::SimDeviceConfig device = ExampleDevice("TX5K3317");
            // Its first SET_REPORT is the boot-mode request: file mode asks
            // a device nothing before a run.
            if (i == failing) device.Faults.FailSend = 1;
            devices.push_back(Plug(device));
        }
        // The run keeps its trace log there.
        fs::create_directories(StateFolder());
        Open();
        LoadFile("TX5K3317", Example("firmware/TX5K3317.TX5"));
        bus_.ClearTranscript();

        StartAndFinish();

        EXPECT_THAT(Prompts(), ElementsAre(Message("Error", "Return Boot Mode Failed!!")));
        ASSERT_TRUE(Dialog().LastRunReport());
        const engine::RunReport& report = *Dialog().LastRunReport();
        ASSERT_EQ(report.Devices.size(), static_cast<std::size_t>(kDevices));
        EXPECT_EQ(report.DevicesProgrammed, static_cast<std::uint64_t>(kDevices - 1));
        EXPECT_EQ(report.Devices[failing].FailureText(), "Failed to return Kernel Mode!!");
        ASSERT_TRUE(report.TraceLog);
        EXPECT_TRUE(FileHasLineEndingWith(*report.TraceLog, "Failed to return Kernel Mode!!"));

        // Only the refused request went to it; it still runs its application.
        std::vector<std::vector<std::uint8_t>> sent;
        for (const sim::Transfer& t : bus_.Transcript()) {
            if (t.Direction == sim::TransferDirection::Set && t.Device == devices[failing])
                sent.emplace_back(t.Report.begin() + 1, t.Report.end());
        }
        EXPECT_THAT(sent, ElementsAre(ElementsAre(0xAA, 0x55, 0xA5, 0x5A, 0xFF, 0x00, 0x33, 0xCC)));
        for (int i = 0; i < kDevices; ++i) {
            SCOPED_TRACE("device " + std::to_string(i + 1));
            const sim::SimDevice device = bus_.Device(devices[i]);
            EXPECT_EQ(device.Mode(), sim::DeviceMode::Application);
            EXPECT_EQ(device.Memory().AppVersion(), i == failing ? 0x0100 : 0x0101);
            EXPECT_EQ(view_.CountCalls("device " + std::to_string(i + 1) +
                                       (i == failing ? " failed" : " programmed")),
                      1);
        }

        EXPECT_EQ(view_.Log().back(), "Program fail");
        EXPECT_EQ(view_.Text(ControlId::SuccessCount), "0");
        EXPECT_EQ(view_.Text(ControlId::FailCount), "1");
        EXPECT_EQ(Counter("Fail"), "1");
    }
}

}  // namespace
}  // namespace txisp::app::testing
