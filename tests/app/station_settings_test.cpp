// The station's own settings: where each comes from (the command line, a
// prepared tool's [Station] section, the default), and that a run works with
// them. Here, the time a re-enumerating device has to come back as its boot
// loader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/host.h"
#include "platform/sha256.h"
#include "station_harness.h"

namespace txisp::app::testing {
namespace {

using ::testing::IsEmpty;

// The sample product's tool with a UISettings.ini of `station_lines`'s
// [Station] section; none when nullptr.
std::vector<std::uint8_t> ToolSettings(const fs::path& scratch, const char* station_lines) {
    std::string ini = "[UISettings]\r\nISPTitle=Line 3\r\n";
    if (station_lines != nullptr) ini += "[Station]\r\n" + std::string(station_lines) + "\r\n";
    return SettingsZip(scratch, ini);
}

TEST_F(StationTest, ReenumerateTimeoutIsTheCommandLinesThenTheToolsThenTheDefault) {
    const struct {
        const char* Name;
        bool Embedded;
        const char* Station;  // the tool's [Station] lines; nullptr: no section
        std::optional<std::uint32_t> CommandLine;
        std::uint32_t Expected;
    } cases[] = {
        {"file mode", false, nullptr, std::nullopt, 5000},
        {"file mode, command line", false, nullptr, 1200, 1200},
        {"tool without the section", true, nullptr, std::nullopt, 5000},
        {"tool", true, "ReenumerateTimeoutMs=2000", std::nullopt, 2000},
        {"command line over the tool", true, "ReenumerateTimeoutMs=2000", 3000, 3000},
        {"no wait from the command line", true, "ReenumerateTimeoutMs=2000", 0, 0},
        {"no wait from the tool", true, "ReenumerateTimeoutMs=0", std::nullopt, 0},
        // A value the tool cannot mean leaves the default.
        {"negative", true, "ReenumerateTimeoutMs=-5", std::nullopt, 5000},
        {"no number", true, "ReenumerateTimeoutMs=soon", std::nullopt, 5000},
        {"seconds", true, "ReenumerateTimeoutMs=2.5", std::nullopt, 5000},
        {"over an hour", true, "ReenumerateTimeoutMs=3600001", std::nullopt, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        Open(c.Embedded ? EmbeddedBundle("TX5K3317", true, ToolSettings(dir_.path(), c.Station))
                        : platform::ResourceBundle{});
        ASSERT_EQ(State().Config.Embedded, c.Embedded);
        Dialog().SetStationSettings({c.CommandLine});
        EXPECT_EQ(Dialog().Settings().ReenumerateTimeoutMs, c.Expected);
    }
}

// Only the command line or a prepared tool makes the devices go at the same
// time: a window in file mode always goes one device after another.
TEST_F(StationTest, ParallelIsTheCommandLinesThenThePreparedToolsOnly) {
    const struct {
        const char* Name;
        bool Embedded;
        const char* Station;  // the tool's [Station] lines; nullptr: no section
        std::optional<bool> CommandLine;
        bool Expected;
    } cases[] = {
        {"file mode", false, nullptr, std::nullopt, false},
        {"file mode, command line", false, nullptr, true, true},
        {"tool without the key", true, "Name=Line 3", std::nullopt, false},
        {"tool", true, "Parallel=1", std::nullopt, true},
        {"tool says no", true, "Parallel=0", std::nullopt, false},
        {"command line over the tool", true, "Parallel=1", false, false},
        // A value the tool cannot mean leaves the default.
        {"a word", true, "Parallel=yes", std::nullopt, false},
        {"another number", true, "Parallel=2", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        Open(c.Embedded ? EmbeddedBundle("TX5K3317", true, ToolSettings(dir_.path(), c.Station))
                        : platform::ResourceBundle{});
        ASSERT_EQ(State().Config.Embedded, c.Embedded);
        Dialog().SetStationSettings({std::nullopt, std::nullopt, c.CommandLine});
        EXPECT_EQ(Dialog().Settings().Parallel, c.Expected);
    }
}

// A device whose boot loader enumerates under its own identity is
// programmed by one Start and counted once.
TEST_F(StationTest, ReenumeratingDeviceIsProgrammedByOneStart) {
    sim::SimDeviceConfig config = SampleProductDevice();
    config.Switch = sim::SwitchStyle::Reenumerate;
    const int device = Plug(config);
    Open(SampleProductBundle());

    Start();
    FinishRun();

    EXPECT_EQ(view_.Log().back(), "Program successfully");
    EXPECT_EQ(view_.Text(ControlId::SuccessCount), "1");
    EXPECT_EQ(view_.Text(ControlId::FailCount), "0");
    EXPECT_EQ(Counter("Success"), "1");
    EXPECT_EQ(Counter("Fail"), "0");
    EXPECT_THAT(Prompts(), IsEmpty());
    ASSERT_EQ(Dialog().LastRunReport()->Devices.size(), 1u);
    EXPECT_EQ(Dialog().LastRunReport()->Devices[0].Device.DeviceNumber, 1);
    clock_.BusyWaitMs(1000);
    bus_.Poll();
    const sim::SimDevice programmed = bus_.Device(device);
    EXPECT_EQ(programmed.Mode(), sim::DeviceMode::Application);
    EXPECT_EQ(programmed.Memory().AppVersion(), 0x0101);
}

// The tool's timeout is the one the run waits: a device that takes longer
// fails, counted as today.
TEST_F(StationTest, RunWaitsTheToolsTimeoutForTheBootLoader) {
    sim::SimDeviceConfig config = SampleProductDevice();
    config.Switch = sim::SwitchStyle::Reenumerate;
    config.ReenumerateDelayMs = 4000;
    Plug(config);
    Open(EmbeddedBundle("TX5K3317", true, ToolSettings(dir_.path(), "ReenumerateTimeoutMs=1000")));
    clock_.ClearWaits();

    Start();
    FinishRun();

    EXPECT_EQ(view_.Text(ControlId::SuccessCount), "0");
    EXPECT_EQ(view_.Text(ControlId::FailCount), "1");
    EXPECT_EQ(Dialog().LastRunReport()->Devices.at(0).FailureText(),
              "Command Out :Get Firmware Version (0x01) Failed!!");
    std::int64_t slept = 0;
    for (const platform::RecordedWait& wait : clock_.Waits()) {
        if (wait.Kind == platform::WaitKind::Sleep) slept += wait.Ms;
    }
    EXPECT_EQ(slept, 1000);
}

TEST_F(StationTest, StationNameIsTheCommandLinesThenTheToolsThenTheHostName) {
    const std::string host = platform::HostName();
    const std::string too_long = "Name=" + std::string(kMaxStationNameLength + 1, 'L');
    const struct {
        const char* Name;
        const char* Station;  // the tool's [Station] lines; nullptr: no section
        std::optional<std::string> CommandLine;
        std::string Expected;
    } cases[] = {
        {"nothing named", nullptr, std::nullopt, host},
        {"command line", nullptr, "Line 7", "Line 7"},
        {"tool", "Name=Line 3 west", std::nullopt, "Line 3 west"},
        {"command line over the tool", "Name=Line 3 west", "Line 7", "Line 7"},
        {"tool's name too long", too_long.c_str(), std::nullopt, host},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        Open(EmbeddedBundle("TX5K3317", true, ToolSettings(dir_.path(), c.Station)));
        Dialog().SetStationSettings({std::nullopt, c.CommandLine});
        EXPECT_EQ(Dialog().Settings().Name, c.Expected);
    }
}

// Only a prepared tool's window programs its devices at the same time, and
// only when its section says 1; file mode never does.
TEST_F(StationTest, ParallelIsTheToolsWhenItSaysOne) {
    const struct {
        const char* Name;
        bool Embedded;
        const char* Station;  // the tool's [Station] lines; nullptr: no section
        bool Expected;
    } cases[] = {
        {"file mode", false, nullptr, false},
        {"tool without the section", true, nullptr, false},
        {"tool", true, "Parallel=1", true},
        {"tool with a timeout too", true, "ReenumerateTimeoutMs=2000\r\nParallel=1", true},
        {"tool says no", true, "Parallel=0", false},
        {"neither 0 nor 1", true, "Parallel=yes", false},
        {"two", true, "Parallel=2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        Open(c.Embedded ? EmbeddedBundle("TX5K3317", true, ToolSettings(dir_.path(), c.Station))
                        : platform::ResourceBundle{});
        EXPECT_EQ(Dialog().Settings().Parallel, c.Expected);
    }
}

// A prepared tool's record names its own image, by the hash of the image it
// carries, and the station its settings name.
TEST_F(StationTest, PreparedToolsRecordNamesTheEmbeddedImage) {
    fs::create_directories(StateFolder());
    Plug(SampleProductDevice());
    Open(EmbeddedBundle("TX5K3317", true, ToolSettings(dir_.path(), "Name=Line 3")));

    StartAndFinish();

    const std::string text = txisp::testing::ReadText(StateFolder() / "production.jsonl");
    const nlohmann::json line = nlohmann::json::parse(text.substr(0, text.find('\n')));
    EXPECT_EQ(line["result"], "success");
    EXPECT_EQ(line["station"], "Line 3");
    EXPECT_EQ(line["firmware_file"], "(embedded)");
    EXPECT_EQ(line["firmware_sha256"], platform::Sha256Hex(SampleTx5Image("TX5K3317")));
}

// A window whose database is named but cannot be used says so at Start, in
// an "Error" box naming the server, before it looks for a device. Nothing
// on the loopback's port 1 answers, so the connection is refused at once.
TEST_F(StationTest, AStoreThatCannotBeUsedStopsStartBeforeTheDeviceSearch) {
    constexpr const char* kAway = "postgresql://line@127.0.0.1:1/units";
    const struct {
        const char* Name;
        bool Embedded;
        const char* Station;  // the tool's [Station] lines; nullptr: no section
        std::optional<std::string> Environment;
        const char* Said;  // in the box; nullptr: no store in the way, the run starts
    } cases[] = {
        {"the environment's server, file mode", false, nullptr, kAway, "127.0.0.1:1/units"},
        {"the tool's server", true, "Store=postgresql://tool@127.0.0.1:1/line3", std::nullopt,
         "postgresql://tool@127.0.0.1:1/line3"},
        {"the environment over the tool", true, "Store=postgresql://tool@127.0.0.1:1/line3", kAway,
         "postgresql://line@127.0.0.1:1/units"},
        {"a malformed address names where it came from", true, nullptr, "mysql://line/units",
         "TXISP_STORE"},
        {"no server named: the files", true, "Name=Line 3", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        const int device = Plug(c.Embedded ? SampleProductDevice() : ExampleDevice("TX5K3317"));
        environment_store_ = c.Environment;
        Open(c.Embedded ? EmbeddedBundle("TX5K3317", true, ToolSettings(dir_.path(), c.Station))
                        : platform::ResourceBundle{});
        if (!c.Embedded) {
            fs::remove(dir_ / "TX5K3317.TX5");
            LoadFile("TX5K3317", CopyFirmware("TX5K3317.TX5"));
        }
        prompts_.Clear();
        bus_.ClearTranscript();

        const StartOutcome outcome = Start();

        if (c.Said == nullptr) {
            EXPECT_EQ(outcome.Result, StartResult::RunStarted);
            FinishRun();
            continue;
        }
        EXPECT_EQ(outcome.Result, StartResult::StoreUnavailable);
        EXPECT_FALSE(State().Busy);
        const std::vector<Prompt> prompts = Prompts();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].Kind, txisp::testing::PromptKind::Message);
        EXPECT_EQ(prompts[0].Caption, "Error");
        EXPECT_NE(prompts[0].Text.find(c.Said), std::string::npos) << prompts[0].Text;
        // Not a report to the device: it still runs its application.
        EXPECT_TRUE(bus_.Transcript().empty());
        EXPECT_EQ(bus_.Device(device).Mode(), sim::DeviceMode::Application);
    }
}

}  // namespace
}  // namespace txisp::app::testing
