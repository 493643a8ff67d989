// Several units programmed at the same time, as a production line runs
// them: `txisp program --parallel` over the simulated units of one bus, and
// `txisp program --watch` taking units as they are plugged in, in one
// process and in two sharing one rolling settings file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chip_values.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::ReadText;
using txisp::testing::TempDir;
using txisp::testing::WriteText;

std::string UnitAt(const std::string& chip, const std::string& port, const std::string& extra) {
    return R"({"chip": ")" + chip + R"(", "erase_ms": 0, "port": ")" + port +
           R"(", "serial": "S-)" + port + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

std::string PluggedAt(int at_ms) {
    return R"("timeline": [{"at_ms": )" + std::to_string(at_ms) + R"(, "action": "plug"}])";
}

struct Family {
    const char* Chip;
    const char* Firmware;
};

// TX5 family 0 and TX64 family 9.
constexpr Family kFamilies[] = {
    {"TX5K3317", "TX5K3317.TX5"},
    {"TX64K36x", "TX64K36x.hex"},
};

class GangE2e : public ::testing::Test {
protected:
    // A copy of the firmware file beside its rolling settings, in the test's
    // folder.
    std::filesystem::path Firmware(const Family& family) {
        const std::filesystem::path file = dir_ / family.Firmware;
        std::filesystem::copy_file(Example(std::string("firmware/") + family.Firmware), file,
                                   std::filesystem::copy_options::overwrite_existing);
        return file;
    }

    std::filesystem::path Scenario(const std::vector<std::string>& units,
                                   const std::string& name = "scenario.json") {
        std::string devices;
        for (const std::string& unit : units)
            devices += (devices.empty() ? "" : ", ") + unit;
        const std::filesystem::path file = dir_ / name;
        WriteText(file, R"({"record_chip_bytes": {"file": "chips.jsonl", "address": )" +
                            std::to_string(kRollingOffset) + R"(, "bytes": 2}, "devices": [)" +
                            devices + "]}");
        return file;
    }

    std::vector<std::string> Env(const std::filesystem::path& scenario) const {
        return {SimEnv(scenario), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                "TMPDIR=" + dir_.path().string()};
    }

    std::vector<nlohmann::json> Records() const {
        return JsonLinesOf(dir_ / "state" / "txisp" / "simulated" / "production.jsonl");
    }
    std::vector<nlohmann::json> Chips() const { return JsonLinesOf(dir_ / "chips.jsonl"); }

    TempDir dir_;
};

// Four units of each kind at once: each is verified with a rolling value of
// its own, the four values consecutive; each device's record and trace are
// its own.
TEST_F(GangE2e, AllUnitsAtOnceEachGetAValueOfTheirOwn) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.Chip);
        std::filesystem::remove_all(dir_ / "state");
        std::filesystem::remove(dir_ / "chips.jsonl");
        const std::filesystem::path firmware = Firmware(family);
        const std::filesystem::path rolling =
            firmware.parent_path() / (firmware.stem().string() + ".INI");
        WriteText(rolling, kRolling);
        std::filesystem::remove(firmware.parent_path() / (firmware.stem().string() + ".sim.INI"));
        std::vector<std::string> units;
        for (int i = 1; i <= 4; ++i)
            units.push_back(UnitAt(family.Chip, "gang-" + std::to_string(i), ""));
        const ProcessResult result =
            RunTxisp({"program", "--chip", family.Chip, "--file", firmware.string(), "--rolling",
                      rolling.string(), "--all", "--parallel", "--yes", "--json"},
                     Env(Scenario(units)));

        ASSERT_EQ(result.ExitCode, 0) << result;
        const nlohmann::json document = ParseJson(result);
        ASSERT_EQ(document["devices"].size(), 4u) << result;
        std::set<int> values;
        std::set<std::string> ports;
        for (const nlohmann::json& device : document["devices"]) {
            EXPECT_EQ(device["result"], "success") << device;
            values.insert(ValueOf(device["rolling_value"]));
            ports.insert(device["port"].get<std::string>());
            // The device's own lines, without the mark that told them apart.
            ASSERT_FALSE(device["trace"].empty()) << device;
            for (const nlohmann::json& line : device["trace"])
                EXPECT_FALSE(line.get<std::string>().starts_with("device ")) << line;
        }
        EXPECT_EQ(values,
                  (std::set<int>{kFirstValue, kFirstValue + 1, kFirstValue + 2, kFirstValue + 3}));
        EXPECT_EQ(ports.size(), 4u);

        const std::vector<nlohmann::json> records = Records();
        ASSERT_EQ(records.size(), 4u);
        std::map<std::string, int> recorded;
        for (const nlohmann::json& record : records) {
            EXPECT_EQ(record["result"], "success") << record;
            recorded[record["port"]] = ValueOf(record["rolling_value"]);
        }
        // What went into each chip is the value its record names.
        const std::vector<nlohmann::json> chips = Chips();
        ASSERT_EQ(chips.size(), 4u);
        for (const nlohmann::json& chip : chips)
            EXPECT_EQ(ChipValueOf(chip), recorded[chip["port"]]) << chip;
        // Together, not one after another: the run takes less than the sum
        // of the devices' own parts.
        std::int64_t sum = 0;
        for (const nlohmann::json& device : document["devices"])
            sum += device["duration_ms"].get<std::int64_t>();
        EXPECT_LT(document["duration_ms"].get<std::int64_t>(), sum * 2 / 3) << result;
    }
}

// A unit that fails in the middle fails alone: the others are verified, the
// run fails, and the failed one is named with its reason.
TEST_F(GangE2e, OneUnitFailingLeavesTheOthersVerified) {
    struct Case {
        const char* Name;
        const char* Fault;
        const char* Reason;  // part of the failed device's failure text
    };
    const Case cases[] = {
        {"unplugged", R"("faults": {"unplug_after": 40})", "Program Failed!!"},
        {"garbage", R"("faults": {"wrong_header": 5})", "Enable Program (0x05) Failed!!"},
        {"busy", R"("faults": {"busy_forever": true})", "Blank Check Failed!!"},
    };
    const Family& family = kFamilies[1];
    const std::filesystem::path firmware = Firmware(family);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> units;
        for (int i = 1; i <= 4; ++i)
            units.push_back(
                UnitAt(family.Chip, "gang-" + std::to_string(i), i == 2 ? c.Fault : ""));
        const ProcessResult result =
            RunTxisp({"program", "--chip", family.Chip, "--file", firmware.string(), "--port",
                      "gang-1", "--port", "gang-2", "--port", "gang-3", "--port", "gang-4",
                      "--parallel", "--yes", "--json"},
                     Env(Scenario(units)));

        ASSERT_EQ(result.ExitCode, 1) << result;
        const nlohmann::json document = ParseJson(result);
        ASSERT_EQ(document["devices"].size(), 4u) << result;
        for (const nlohmann::json& device : document["devices"]) {
            if (device["port"] == "gang-2") {
                EXPECT_EQ(device["result"], "failure") << device;
                EXPECT_NE(device["failure"].get<std::string>().find(c.Reason), std::string::npos)
                    << device;
                EXPECT_NE(result.Err.find("(gang-2/input0 S-gang-2): failed: "), std::string::npos)
                    << result;
            } else {
                EXPECT_EQ(device["result"], "success") << device;
            }
        }
    }
}

// Units plugged in at staggered times are each programmed once, as soon as
// they come, while the ones before are still going.
TEST_F(GangE2e, WatchProgramsUnitsAsTheyArePluggedIn) {
    const Family& family = kFamilies[1];
    const std::filesystem::path firmware = Firmware(family);
    std::vector<std::string> units;
    for (int i = 1; i <= 4; ++i)
        units.push_back(UnitAt(family.Chip, "line-" + std::to_string(i), PluggedAt(i * 700)));
    RunningProgram watch(
        TxispProgram(),
        {"program", "--watch", "--chip", family.Chip, "--file", firmware.string(), "--json"},
        Env(Scenario(units)));
    ASSERT_TRUE(watch.Started()) << watch.Err();
    ASSERT_TRUE(watch.WaitForOutLines(4)) << watch.Err();
    watch.Signal(SIGTERM);
    const ProcessResult result = watch.Wait();

    ASSERT_EQ(result.ExitCode, 0) << result;
    const std::vector<nlohmann::json> lines = ParseJsonLines(result.Out);
    ASSERT_EQ(lines.size(), 5u) << result;
    std::set<std::string> ports;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["event"], "unit") << lines[i];
        EXPECT_EQ(lines[i]["result"], "success") << lines[i];
        ports.insert(lines[i]["port"].get<std::string>());
    }
    EXPECT_EQ(ports.size(), 4u) << "each unit once";
    EXPECT_EQ(lines[4]["units_programmed"], 4);
    // The chips' own clock: each unit came back to its application less
    // than a unit's run after the one plugged in before it.
    const std::vector<nlohmann::json> records = Records();
    ASSERT_EQ(records.size(), 4u);
    const std::int64_t run_ms = records[0]["duration_ms"].get<std::int64_t>();
    std::vector<std::int64_t> ends;
    for (const nlohmann::json& chip : Chips())
        ends.push_back(chip["at_ms"].get<std::int64_t>());
    ASSERT_EQ(ends.size(), 4u);
    std::ranges::sort(ends);
    EXPECT_LT(ends.back() - ends.front(), 3 * run_ms) << "the units overlapped in time";
}

// Two watches at once, each a gang of units of its own, drawing on one
// rolling settings file: every unit gets a value no other unit got, and the
// value in each chip is the one its record names.
TEST_F(GangE2e, TwoWatchesOnOneRollingFileNeverGiveAValueTwice) {
    constexpr int kUnitsPerWatch = 100;
    // TX64K33x: the shortest run of the shipped samples.
    const Family family{"TX64K33x", "TX64K33x.hex"};
    const std::filesystem::path firmware = Firmware(family);
    const std::filesystem::path rolling = dir_ / "TX64K33x.INI";
    WriteText(rolling, kRolling);
    std::vector<std::unique_ptr<RunningProgram>> watches;
    for (const char* line : {"a", "b"}) {
        std::vector<std::string> units;
        for (int i = 1; i <= kUnitsPerWatch; ++i) {
            units.push_back(UnitAt(family.Chip, std::string(line) + "-" + std::to_string(i),
                                   PluggedAt(i * 150)));
        }
        watches.push_back(std::make_unique<RunningProgram>(
            TxispProgram(),
            std::vector<std::string>{"program", "--watch", "--chip", family.Chip, "--file",
                                     firmware.string(), "--rolling", rolling.string(), "--json"},
            Env(Scenario(units, std::string(line) + ".json"))));
        ASSERT_TRUE(watches.back()->Started()) << watches.back()->Err();
    }
    for (const auto& watch : watches)
        ASSERT_TRUE(watch->WaitForOutLines(kUnitsPerWatch, std::chrono::seconds(400)))
            << watch->Err();
    for (const auto& watch : watches)
        watch->Signal(SIGTERM);
    for (const auto& watch : watches) {
        const ProcessResult result = watch->Wait();
        ASSERT_EQ(result.ExitCode, 0) << result;
        EXPECT_EQ(LastJsonLine(result)["succeeded"], kUnitsPerWatch);
    }

    const std::vector<nlohmann::json> records = Records();
    ASSERT_EQ(records.size(), 2u * kUnitsPerWatch);
    std::map<std::string, int> value_of_port;
    std::set<int> values;
    for (const nlohmann::json& record : records) {
        ASSERT_EQ(record["result"], "success") << record;
        const int value = ValueOf(record["rolling_value"]);
        values.insert(value);
        value_of_port[record["port"]] = value;
    }
    EXPECT_EQ(values.size(), 2u * kUnitsPerWatch) << "a value given twice";
    EXPECT_EQ(value_of_port.size(), 2u * kUnitsPerWatch);
    const std::vector<nlohmann::json> chips = Chips();
    ASSERT_EQ(chips.size(), 2u * kUnitsPerWatch);
    for (const nlohmann::json& chip : chips) {
        const auto recorded = value_of_port.find(chip["port"]);
        ASSERT_NE(recorded, value_of_port.end()) << chip;
        EXPECT_EQ(ChipValueOf(chip), recorded->second) << chip;
    }
}

}  // namespace
}  // namespace txisp::cli::testing
