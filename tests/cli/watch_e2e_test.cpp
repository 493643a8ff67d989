// txisp program --watch run as an operator runs it: units plugged in one
// after another on a simulated bus (each device's timeline), the watch
// stopped with a signal, its summary and files read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::ReadText;
using txisp::testing::TempDir;
using txisp::testing::WriteText;

// TX64K33x: the shortest run of the shipped samples (about 3.5 s, most of it
// the host's fixed erase wait).
constexpr const char* kChip = "TX64K33x";

// One unit of the scenario on port `port`, with the keys in `extra` and the
// interface keys in `interface_extra`.
std::string Unit(int port, const std::string& extra = "", const std::string& interface_extra = "") {
    const std::string number = std::to_string(port);
    return R"({"chip": "TX64K33x", "erase_ms": 0, "interfaces": [{"physical_path": "port-)" +
           number + R"(/input0", "serial": "U)" + number + "\"" +
           (interface_extra.empty() ? "" : ", " + interface_extra) + "}]" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

std::string PluggedAt(int at_ms) {
    return R"("timeline": [{"at_ms": )" + std::to_string(at_ms) + R"(, "action": "plug"}])";
}

class WatchE2e : public ::testing::Test {
protected:
    WatchE2e() {
        // A real run's counters live beside the program: a copy of its own
        // keeps anything that lands there in the test's folder.
        std::filesystem::copy_file(TxispProgram(), program_);
        std::filesystem::copy_file(Example("firmware/TX64K33x.hex"), firmware_);
    }

    std::unique_ptr<RunningProgram> Watch(const std::vector<std::string>& units,
                                          std::vector<std::string> extra = {},
                                          std::filesystem::path firmware = {}) {
        if (firmware.empty()) firmware = firmware_;
        std::string devices;
        for (const std::string& unit : units)
            devices += (devices.empty() ? "" : ", ") + unit;
        const std::filesystem::path scenario = dir_ / "scenario.json";
        WriteText(scenario, R"({"devices": [)" + devices + "]}");
        std::vector<std::string> args = {"program", "--watch",         "--chip", kChip,
                                         "--file",  firmware.string(), "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<RunningProgram>(
            program_, args,
            std::vector<std::string>{SimEnv(scenario),
                                     "XDG_STATE_HOME=" + (dir_ / "state").string(),
                                     "TMPDIR=" + dir_.path().string()});
    }

    // The simulated units' counters.
    std::string Counters() const {
        return ReadText(dir_ / "state" / "txisp" / "simulated" / "txisp.ini");
    }

    TempDir dir_;
    const std::filesystem::path program_ = dir_ / "txisp";
    const std::filesystem::path firmware_ = dir_ / "TX64K33x.hex";
};

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// One unit at a time: unit 1 is there from the start and stays plugged in;
// unit 2 arrives during unit 1's run, waits for its turn and fails; unit 3 arrives while the watch
// waits, in its boot loader as after an interrupted update, and after its run drops off the bus and
// comes back in its application at the same port. Each is programmed once, the failure does not
// stop the loop, and a failed unit does not use up a rolling value.
TEST_F(WatchE2e, UnitsArrivingOneAfterAnotherAreEachProgrammedOnce) {
    WriteText(dir_ / "TX64K33x.INI",
              "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=1\r\nCount=0010\r\nStep=0001\r\n");
    const auto watch = Watch(
        {Unit(1), Unit(2, PluggedAt(1000) + R"(, "faults": {"wrong_password": true})"),
         Unit(3, PluggedAt(5000) + R"(, "mode": "boot-loader", "reenumerate_delay_ms": 1500)")},
        {"--rolling", (dir_ / "TX64K33x.INI").string(), "--settle", "3", "--one-at-a-time"});
    ASSERT_TRUE(watch->Started()) << watch->Err();
    ASSERT_TRUE(watch->WaitForErr("unit 3: ")) << watch->Err();
    // Unit 3 leaves the bus with its return to user mode, about a second
    // before its run ends, and is seen away for about half a second: less
    // than the settle time. It is back well within this wait; a unit taken
    // for new would be started at the next look at the bus.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    watch->Signal(SIGINT);
    const ProcessResult result = watch->Wait();

    ASSERT_EQ(result.ExitCode, 1) << result;
    EXPECT_EQ(Occurrences(result.Err, ": programming"), 3) << result;
    const std::vector<nlohmann::json> lines = ParseJsonLines(result.Out);
    ASSERT_EQ(lines.size(), 4u) << result;
    const nlohmann::json& document = lines.back();
    ASSERT_TRUE(document.is_object()) << result;
    EXPECT_EQ(document["event"], "summary");
    EXPECT_EQ(document["result"], "failure");
    EXPECT_EQ(document["exit_code"], 1);
    EXPECT_EQ(document["stopped_by"], "SIGINT");
    EXPECT_EQ(document["simulated"], true);
    EXPECT_EQ(document["units_programmed"], 3);
    EXPECT_EQ(document["succeeded"], 2);
    EXPECT_EQ(document["failed"], 1);
    EXPECT_EQ(document["rolling_value"], "00000012");
    EXPECT_EQ(document["success_count"], "2");
    EXPECT_EQ(document["fail_count"], "1");

    const struct {
        const char* PhysicalPath;
        const char* Result;
        const char* RollingValue;
    } expected[] = {
        {"port-1/input0", "success", "00000010"},
        // The failed unit's value was reserved for it: a gap, never a
        // value given twice.
        {"port-2/input0", "failure", "00000011"},
        {"port-3/input0", "success", "00000012"},
    };
    const nlohmann::json& units = document["units"];
    ASSERT_EQ(units.size(), 3u) << result;
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i]["unit"], i + 1);
        EXPECT_EQ(units[i]["physical_path"], expected[i].PhysicalPath);
        EXPECT_EQ(units[i]["usb_serial"], "U" + std::to_string(i + 1));
        EXPECT_EQ(units[i]["result"], expected[i].Result);
        EXPECT_EQ(units[i]["rolling_value"], expected[i].RollingValue);
        EXPECT_FALSE(units[i]["trace"].empty());
        // Each unit's own line carries what the summary says of it.
        EXPECT_EQ(lines[i]["event"], "unit");
        nlohmann::json line = lines[i];
        for (const char* envelope : {"schema_version", "command", "simulated", "event"})
            line.erase(envelope);
        EXPECT_EQ(line, units[i]);
    }
    EXPECT_FALSE(units[1]["failure"].get<std::string>().empty());
    EXPECT_TRUE(units[0]["failure"].is_null());

    EXPECT_NE(Counters().find("Success=2"), std::string::npos) << Counters();
    EXPECT_NE(Counters().find("Fail=1"), std::string::npos) << Counters();
    // Simulated units take their values from the companion of the settings
    // file; the real file is left as it was.
    EXPECT_NE(ReadText(dir_ / "TX64K33x.sim.INI").find("Count=00000013"), std::string::npos);
    EXPECT_NE(ReadText(dir_ / "TX64K33x.INI").find("Count=0010"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "txisp.ini"));
    EXPECT_NE(result.Err.find("3 units programmed, 2 succeeded, 1 failed; rolling value last "
                              "used 00000012"),
              std::string::npos)
        << result;
}

// A line controller acts on each unit's line while the watch goes on: the
// line is written, and can be read, when the unit ends, long before the
// summary.
TEST_F(WatchE2e, EachUnitsLineIsThereAsSoonAsTheUnitEnds) {
    const auto watch = Watch({Unit(1), Unit(2, PluggedAt(1000))});
    ASSERT_TRUE(watch->Started()) << watch->Err();
    ASSERT_TRUE(watch->WaitForOutLines(1)) << watch->Err();
    const std::string first_out = watch->Out();
    EXPECT_TRUE(watch->Running()) << watch->Err();
    const std::vector<nlohmann::json> first = ParseJsonLines(first_out);
    ASSERT_EQ(first.size(), 1u) << first_out;
    EXPECT_EQ(first[0]["event"], "unit");
    EXPECT_EQ(first[0]["command"], "watch");
    EXPECT_EQ(first[0]["unit"], 1);
    EXPECT_EQ(first[0]["physical_path"], "port-1/input0");
    EXPECT_EQ(first[0]["result"], "success");

    ASSERT_TRUE(watch->WaitForOutLines(2)) << watch->Err();
    watch->Signal(SIGTERM);
    const ProcessResult result = watch->Wait();
    ASSERT_EQ(result.ExitCode, 0) << result;
    const std::vector<nlohmann::json> lines = ParseJsonLines(result.Out);
    ASSERT_EQ(lines.size(), 3u) << result;
    EXPECT_EQ(lines[0], first[0]);
    EXPECT_EQ(lines[1]["event"], "unit");
    EXPECT_EQ(lines[1]["unit"], 2);
    EXPECT_EQ(lines[2]["event"], "summary");
    EXPECT_EQ(lines[2]["stopped_by"], "SIGTERM");
    EXPECT_EQ(lines[2]["units_programmed"], 2);
}

// Neither the first stop signal nor a second one cuts a run: the unit is
// finished and counted, and the unit waiting behind it (one at a time) is
// left alone.
TEST_F(WatchE2e, StopDuringARunFinishesThatRunAndStartsNoOther) {
    const auto watch = Watch({Unit(1), Unit(2)}, {"--one-at-a-time"});
    ASSERT_TRUE(watch->WaitForErr("unit at port-1/input0: programming")) << watch->Err();
    watch->Signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watch->Signal(SIGINT);
    const ProcessResult result = watch->Wait();

    ASSERT_EQ(result.ExitCode, 0) << result;
    EXPECT_NE(result.Err.find("Program successfully"), std::string::npos) << result;
    const nlohmann::json document = LastJsonLine(result);
    ASSERT_EQ(document["units"].size(), 1u) << result;
    EXPECT_EQ(document["units"][0]["result"], "success");
    EXPECT_EQ(document["result"], "success");
    EXPECT_NE(Counters().find("Success=1"), std::string::npos) << Counters();
    EXPECT_NE(result.Err.find("1 unit programmed, 1 succeeded, 0 failed"), std::string::npos)
        << result;
}

// A value that cannot be reserved is given to no unit: the unit is not
// programmed, and the watch stops, since every unit would meet the same.
TEST_F(WatchE2e, RollingCodeThatCannotBeMovedOnStopsTheWatch) {
    // Names this long leave no room for the file that would replace the
    // simulated units' settings file (even a root test run cannot write it).
    const std::string stem(245, 'r');
    const std::filesystem::path firmware = dir_ / (stem + ".hex");
    const std::filesystem::path settings = dir_ / (stem + ".INI");
    std::filesystem::copy_file(firmware_, firmware);
    const std::string rolling =
        "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=1\r\nCount=0010\r\nStep=0001\r\n";
    WriteText(settings, rolling);
    WriteText(dir_ / (stem + ".sim.INI"), rolling);
    const auto watch =
        Watch({Unit(1), Unit(2)}, {"--rolling", settings.string(), "--one-at-a-time"}, firmware);
    const ProcessResult result = watch->Wait();

    ASSERT_EQ(result.ExitCode, 1) << result;
    EXPECT_NE(result.Err.find("Save Rolling Code Failed!!"), std::string::npos) << result;
    const nlohmann::json document = LastJsonLine(result);
    ASSERT_EQ(document["units"].size(), 1u) << result;
    EXPECT_EQ(document["units"][0]["result"], "failure");
    EXPECT_EQ(document["units"][0]["failure_step"], "rolling_code");
    EXPECT_NE(document["error"].get<std::string>().find("rolling code"), std::string::npos);
    EXPECT_FALSE(document.contains("stopped_by"));
}

TEST_F(WatchE2e, StoppedBeforeAnyUnitWasProgrammed) {
    const struct {
        const char* Name;
        std::vector<std::string> Units;
        int Signal;
        const char* SignalName;
        const char* Seen;  // on standard error before the signal
        int ExitCode;
    } cases[] = {
        {"empty bus, Ctrl-C", {}, SIGINT, "SIGINT", "waiting for a unit", 0},
        {"empty bus, SIGTERM", {}, SIGTERM, "SIGTERM", "waiting for a unit", 0},
        {"only a unit the user may not open",
         {Unit(1, "", R"("open_error": "permission denied")")},
         SIGINT,
         "SIGINT",
         "70-txisp.rules",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto watch = Watch(c.Units);
        ASSERT_TRUE(watch->WaitForErr(c.Seen)) << watch->Err();
        watch->Signal(c.Signal);
        const ProcessResult result = watch->Wait();
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        const nlohmann::json document = LastJsonLine(result);
        ASSERT_TRUE(document.is_object()) << result;
        EXPECT_TRUE(document["units"].empty());
        EXPECT_EQ(document["stopped_by"], c.SignalName);
        EXPECT_EQ(document["exit_code"], c.ExitCode);
        EXPECT_NE(result.Err.find("0 units programmed"), std::string::npos) << result;
    }
}

// A station watching one port of a shared bus: the unit at another port is
// neither opened nor programmed, and the log says so once, not at every look
// at the bus.
TEST_F(WatchE2e, AWatchRestrictedToAPortIgnoresTheOtherPorts) {
    const auto watch = Watch({Unit(1), Unit(2, PluggedAt(500))}, {"--port", "port-2"});
    ASSERT_TRUE(watch->WaitForErr("unit 1: ")) << watch->Err();
    // Long enough for several more looks at the bus.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    watch->Signal(SIGINT);
    const ProcessResult result = watch->Wait();

    ASSERT_EQ(result.ExitCode, 0) << result;
    const nlohmann::json document = LastJsonLine(result);
    ASSERT_EQ(document["units"].size(), 1u) << result;
    EXPECT_EQ(document["units"][0]["physical_path"], "port-2/input0");
    EXPECT_EQ(document["units"][0]["result"], "success");
    EXPECT_EQ(Occurrences(result.Err, "unit at port-1/input0 ignored"), 1) << result;
    EXPECT_EQ(Occurrences(result.Err, ": programming"), 1) << result;
}

TEST_F(WatchE2e, RefusesWhatDoesNotGoWithAWatch) {
    const std::filesystem::path scenario = dir_ / "empty.json";
    WriteText(scenario, R"({"devices": []})");
    const struct {
        const char* Name;
        const char* Chip;
        std::filesystem::path File;
        std::vector<std::string> Extra;
        const char* Message;
    } cases[] = {
        {"one device by number", kChip, firmware_, {"--watch", "--device", "1"}, "--device"},
        {"all devices in one run", kChip, firmware_, {"--watch", "--all"}, "--all"},
        {"a bounded wait", kChip, firmware_, {"--watch", "--wait", "5"}, "--wait"},
        {"settle without a watch", kChip, firmware_, {"--settle", "1"}, "--watch"},
        // Standard input is not a terminal here, and no --yes.
        {"the crystal question with nobody to ask",
         "TX5K3317",
         Example("firmware/TX5K3317.TX5"),
         {"--watch"},
         "crystal question"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"program", "--chip",        c.Chip,
                                         "--file",  c.File.string(), "--json"};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        const ProcessResult result = RunTxisp(args, {SimEnv(scenario)});
        EXPECT_EQ(result.ExitCode, 2) << result;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result;
        EXPECT_EQ(ParseJson(result)["exit_code"], 2) << result;
    }
}

std::string Sha256Of(const std::filesystem::path& file) {
    return platform::Sha256Hex(txisp::testing::ReadBytes(file));
}

std::vector<nlohmann::json> RecordLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(std::filesystem::exists(file) ? ReadText(file) : "");
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

// A wrong hash ends the watch before any unit is touched; the right one, in
// either case, programs the unit.
TEST_F(WatchE2e, ExpectSha256DecidesBeforeTheFirstUnit) {
    std::string upper = Sha256Of(firmware_);
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const struct {
        const char* Name;
        std::string Hash;
        int ExitCode;
    } cases[] = {
        {"right, upper case", upper, 0},
        {"another file's", Sha256Of(Example("firmware/TX64K36x.hex")), 5},
        {"malformed", "sha256:" + Sha256Of(firmware_), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(dir_ / "state");
        const auto watch = Watch({Unit(1)}, {"--expect-sha256", c.Hash});
        ASSERT_TRUE(watch->Started()) << watch->Err();
        if (c.ExitCode == 0) {
            ASSERT_TRUE(watch->WaitForErr("unit 1: success")) << watch->Err();
            watch->Signal(SIGINT);
        }
        const ProcessResult result = watch->Wait();
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        EXPECT_EQ(LastJsonLine(result)["exit_code"], c.ExitCode) << result;
        const auto records =
            RecordLines(dir_ / "state" / "txisp" / "simulated" / "production.jsonl");
        EXPECT_EQ(records.size(), c.ExitCode == 0 ? 1u : 0u) << result;
    }
}

// A TX5 file is read again at every unit's Start: the file replaced while
// unit 1 is programmed is checked at unit 2's Start, which programs nothing
// and stops the watch.
TEST_F(WatchE2e, Tx5FileReplacedBetweenUnitsStopsTheWatch) {
    const std::filesystem::path firmware = dir_ / "fw.TX5";
    std::filesystem::copy_file(Example("firmware/TX5K3317.TX5"), firmware);
    const std::string expected = Sha256Of(firmware);
    std::string units;
    for (int port = 1; port <= 2; ++port) {
        units += std::string(port == 1 ? "" : ", ") +
                 R"({"chip": "TX5K3317", "interfaces": [{"physical_path": "port-)" +
                 std::to_string(port) + R"(/input0"}]})";
    }
    const std::filesystem::path scenario = dir_ / "scenario.json";
    WriteText(scenario, R"({"devices": [)" + units + "]}");
    RunningProgram watch(program_,
                         {"program", "--watch", "--chip", "TX5K3317", "--file", firmware.string(),
                          "--yes", "--json", "--expect-sha256", expected, "--one-at-a-time"},
                         {SimEnv(scenario), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                          "TMPDIR=" + dir_.path().string()});
    ASSERT_TRUE(watch.Started()) << watch.Err();
    // Unit 1's Start has read the file by the time the run's start line shows.
    ASSERT_TRUE(watch.WaitForErr("Start program")) << watch.Err();
    std::vector<std::uint8_t> changed = txisp::testing::ReadBytes(firmware);
    changed[0x300] ^= 0xFF;
    txisp::testing::WriteBytes(firmware, changed);
    const std::string replaced = Sha256Of(firmware);

    const ProcessResult result = watch.Wait();
    ASSERT_EQ(result.ExitCode, 5) << result;
    const nlohmann::json document = LastJsonLine(result);
    EXPECT_EQ(document["exit_code"], 5);
    EXPECT_EQ(document["units_programmed"], 1);
    EXPECT_EQ(document["succeeded"], 1);
    const std::string error = document["error"].get<std::string>();
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_NE(error.find(replaced), std::string::npos) << error;
    EXPECT_EQ(Occurrences(result.Err, "Start program"), 1) << result;
    const auto records = RecordLines(dir_ / "state" / "txisp" / "simulated" / "production.jsonl");
    ASSERT_EQ(records.size(), 1u) << result;
    EXPECT_EQ(records[0]["firmware_sha256"], expected);
}

}  // namespace
}  // namespace txisp::cli::testing
