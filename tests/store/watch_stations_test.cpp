// Stations as production lines run them: `txisp program --watch --store`
// processes taking simulated units as they are plugged in, every unit's
// value taken from one database. What the simulator wrote into each chip is
// compared with that unit's production record in the database. A watch
// also lives through its server going away and coming back.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/chip_values.h"
#include "cli/txisp_runner.h"
#include "store_fixture.h"

namespace txisp::testing {
namespace {

using cli::testing::ChipValueOf;
using cli::testing::Example;
using cli::testing::JsonLinesOf;
using cli::testing::kFirstValue;
using cli::testing::kRolling;
using cli::testing::kRollingOffset;
using cli::testing::LastJsonLine;
using cli::testing::ParseJsonLines;
using cli::testing::ProcessResult;
using cli::testing::RunningProgram;
using cli::testing::TxispProgram;

// The shortest run of the shipped samples.
constexpr const char* kChip = "TX64K33x";

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A simulated unit at `port`; `extra` holds more of its keys.
std::string UnitAt(const std::string& port, const std::string& extra = "") {
    return R"({"chip": ")" + std::string(kChip) + R"(", "erase_ms": 0, "port": ")" + port +
           R"(", "serial": "S-)" + port + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

// {"at_ms": 300, "action": "plug"}, ...
std::string Timeline(const std::vector<std::pair<int, const char*>>& actions) {
    std::string list;
    for (const auto& [at_ms, action] : actions) {
        list += (list.empty() ? "" : ", ") + std::string(R"({"at_ms": )") + std::to_string(at_ms) +
                R"(, "action": ")" + action + "\"}";
    }
    return R"("timeline": [)" + list + "]";
}

// One database record of a unit, as the test compares it.
struct Recorded {
    std::string Station;
    std::string Port;
    int Value = -1;
    std::string Result;
};

class WatchStationsTest : public StoreTest {
protected:
    void TearDown() override {
        // A test that failed while the server was stopped must not take the
        // server away from the tests after it.
        if (server_ != nullptr) {
            EXPECT_TRUE(server_->Resume());
        }
    }

    // A station's folder: its own copies of the firmware file and of the
    // rolling settings beside it (one product, so one sequence, for every
    // station), its simulated bus with `units`, and its state folder.
    std::filesystem::path StationFolder(const std::string& station,
                                        const std::vector<std::string>& units) const {
        const std::filesystem::path folder = dir_ / station;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(Example(std::string("firmware/") + kChip + ".hex"),
                                   folder / (std::string(kChip) + ".hex"));
        WriteText(folder / (std::string(kChip) + ".INI"), kRolling);
        std::string devices;
        for (const std::string& unit : units)
            devices += (devices.empty() ? "" : ", ") + unit;
        WriteText(folder / "scenario.json",
                  R"({"record_chip_bytes": {"file": "chips.jsonl", "address": )" +
                      std::to_string(kRollingOffset) + R"(, "bytes": 2}, "devices": [)" + devices +
                      "]}");
        return folder;
    }

    std::unique_ptr<RunningProgram> Watch(const std::string& station,
                                          const std::vector<std::string>& units,
                                          const std::vector<std::string>& more_args = {}) const {
        const std::filesystem::path folder = StationFolder(station, units);
        std::vector<std::string> args = {
            "program",   "--watch",
            "--chip",    kChip,
            "--file",    (folder / (std::string(kChip) + ".hex")).string(),
            "--rolling", (folder / (std::string(kChip) + ".INI")).string(),
            "--store",   Uri(),
            "--station", station,
            "--json"};
        args.insert(args.end(), more_args.begin(), more_args.end());
        return std::make_unique<RunningProgram>(
            TxispProgram(), args,
            std::vector<std::string>{"TXISP_SIM=" + (folder / "scenario.json").string(),
                                     "XDG_STATE_HOME=" + (folder / "state").string(),
                                     "TMPDIR=" + folder.string()});
    }

    std::vector<nlohmann::json> Chips(const std::string& station) const {
        return JsonLinesOf(dir_ / station / "chips.jsonl");
    }

    // A simulated station's spool.
    std::filesystem::path Spool(const std::string& station) const {
        return dir_ / station / "state" / "txisp" / "simulated" / "store-spool.jsonl";
    }

    // Every production record in the database, by station and port.
    std::map<std::pair<std::string, std::string>, std::vector<Recorded>> Records() const {
        std::map<std::pair<std::string, std::string>, std::vector<Recorded>> records;
        std::unique_ptr<store::PgConnection> connection = Connect();
        if (!connection) return records;
        auto rows = connection->Execute(
            "SELECT station, port, rolling_value, result, simulated FROM txisp.production_record");
        if (auto* error = std::get_if<store::PgError>(&rows)) {
            ADD_FAILURE() << error->Message;
            return records;
        }
        for (const store::PgRow& row : std::get<store::PgRows>(rows).Rows) {
            EXPECT_EQ(row.at(4), "t") << "a simulated unit's record is marked so";
            Recorded record{row.at(0).value_or(""), row.at(1).value_or(""), -1,
                            row.at(3).value_or("")};
            if (row.at(2)) record.Value = std::stoi(*row.at(2), nullptr, 16);
            records[{record.Station, record.Port}].push_back(record);
        }
        return records;
    }

    // Waits until `sql` answers `expected`; false after `timeout`.
    bool WaitForScalar(const std::string& sql, const std::string& expected,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Result<std::string> value = server_->Query(database_, sql);
            if (value && *value == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Eight stations, each a watch of its own with its own name, state folder
// and copy of the files, draw on one database at once, their units plugged
// in over time: every unit gets a value no other unit got, the values are
// the sequence's without a gap, and the value in each chip is the one its
// database record names.
TEST_F(WatchStationsTest, EightStationsWatchingAtOnceGiveEveryUnitAValueOfItsOwn) {
    constexpr int kStations = 8;
    constexpr int kUnitsEach = 5;
    std::vector<std::string> stations;
    std::vector<std::unique_ptr<RunningProgram>> watches;
    for (int s = 1; s <= kStations; ++s) {
        const std::string station = "line" + std::to_string(s);
        std::vector<std::string> units;
        for (int u = 1; u <= kUnitsEach; ++u) {
            units.push_back(
                UnitAt(station + "-" + std::to_string(u), Timeline({{u * 300, "plug"}})));
        }
        stations.push_back(station);
        watches.push_back(Watch(station, units));
        ASSERT_TRUE(watches.back()->Started()) << watches.back()->Err();
    }
    for (const auto& watch : watches)
        ASSERT_TRUE(watch->WaitForOutLines(kUnitsEach, std::chrono::seconds(120))) << watch->Err();
    for (const auto& watch : watches)
        watch->Signal(SIGTERM);
    for (const auto& watch : watches) {
        const ProcessResult result = watch->Wait();
        ASSERT_EQ(result.ExitCode, 0) << result;
        EXPECT_EQ(LastJsonLine(result)["succeeded"], kUnitsEach) << result;
    }

    const auto records = Records();
    ASSERT_EQ(records.size(), std::size_t{kStations * kUnitsEach});
    std::set<int> values;
    for (const auto& [unit, recorded] : records) {
        ASSERT_EQ(recorded.size(), 1u) << unit.first << " " << unit.second << ": one record";
        EXPECT_EQ(recorded[0].Result, "success") << unit.second;
        values.insert(recorded[0].Value);
    }
    ASSERT_EQ(values.size(), std::size_t{kStations * kUnitsEach}) << "a value given twice";
    EXPECT_EQ(*values.begin(), kFirstValue);
    EXPECT_EQ(*values.rbegin(), kFirstValue + kStations * kUnitsEach - 1) << "a gap";
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.reservation WHERE state <> 'success'"), "0");
    for (const std::string& station : stations) {
        SCOPED_TRACE(station);
        const std::vector<nlohmann::json> chips = Chips(station);
        ASSERT_EQ(chips.size(), std::size_t{kUnitsEach});
        for (const nlohmann::json& chip : chips) {
            const auto recorded = records.find({station, chip["port"].get<std::string>()});
            ASSERT_NE(recorded, records.end()) << chip;
            EXPECT_EQ(ChipValueOf(chip), recorded->second[0].Value) << chip;
        }
    }
}

// The server stops while a unit is being programmed with the value it
// reserved, and starts again later. That unit's record waits in the spool
// and reaches the database once; the units plugged in meanwhile are passed
// over with a message and nothing programmed, and are programmed when they
// are plugged in again after the server is back; no value is given twice,
// and the watch goes on until it is told to stop.
//
// The unit in progress is held by slow transfers (the simulator's
// latency_ms: its run takes some 4.5 s): the server is stopped once its
// reservation is in the database, well before the unit ends. Units are
// taken one at a time, so the units plugged in meanwhile wait for it and
// then meet the server away. Pulling them out and plugging them in again
// is on the simulator's timeline, about 2.5 s after the held unit's end and
// 3 s after the server is back on an idle machine.
TEST_F(WatchStationsTest, AWatchGoesOnThroughItsServerGoingAwayAndNoValueIsGivenTwice) {
    constexpr int kHeldLatencyMs = 8;
    constexpr int kPluggedMs = 1000;
    constexpr int kPulledOutMs = 8000;
    constexpr int kPluggedAgainMs = 9000;
    const std::string station = "line1";
    const std::string away_timeline =
        Timeline({{kPluggedMs, "plug"}, {kPulledOutMs, "unplug"}, {kPluggedAgainMs, "plug"}});
    std::unique_ptr<RunningProgram> watch = Watch(
        station,
        {UnitAt("held", R"("faults": {"latency_ms": )" + std::to_string(kHeldLatencyMs) + "}"),
         UnitAt("away-1", away_timeline), UnitAt("away-2", away_timeline)},
        {"--one-at-a-time", "--settle", "0.3"});
    ASSERT_TRUE(watch->Started()) << watch->Err();

    ASSERT_TRUE(WaitForScalar("SELECT count(*) FROM txisp.reservation", "1")) << watch->Err();
    ASSERT_TRUE(server_->Stop());
    // The held unit ends while the server is away: programmed, and its
    // record in the spool.
    ASSERT_TRUE(watch->WaitForOutLines(1)) << watch->Err();
    const std::vector<nlohmann::json> held = ParseJsonLines(watch->Out());
    EXPECT_EQ(held[0]["port"], "held");
    EXPECT_EQ(held[0]["result"], "success") << held[0];
    EXPECT_EQ(cli::testing::ValueOf(held[0]["rolling_value"]), kFirstValue) << held[0];
    const std::vector<nlohmann::json> spooled = JsonLinesOf(Spool(station));
    ASSERT_EQ(spooled.size(), 1u);
    EXPECT_EQ(spooled[0]["record"]["port"], "held") << spooled[0];
    // The next two are passed over; had either been pulled out before the
    // held unit ended, the machine is too slow for this timeline.
    ASSERT_TRUE(watch->WaitForErr("was not programmed", 2, std::chrono::seconds(30)))
        << watch->Err();
    const std::string err = watch->Err();
    for (const char* port : {"away-1", "away-2"}) {
        EXPECT_NE(
            err.find(std::string("unit at ") + port + "/input0 was not programmed: the store "),
            std::string::npos)
            << err;
    }
    EXPECT_NE(err.find("cannot be reached"), std::string::npos) << err;
    // A line controller reading the JSON lines learns of them too.
    ASSERT_TRUE(watch->WaitForOutLines(3)) << watch->Err();
    const std::vector<nlohmann::json> passed = ParseJsonLines(watch->Out());
    std::set<std::string> passed_ports;
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(passed[i]["event"], "passed_over") << passed[i];
        EXPECT_EQ(passed[i]["cause"], "store_unavailable") << passed[i];
        EXPECT_NE(passed[i]["error"].get<std::string>().find("cannot be reached"),
                  std::string::npos)
            << passed[i];
        passed_ports.insert(passed[i]["port"].get<std::string>());
    }
    EXPECT_EQ(passed_ports, (std::set<std::string>{"away-1", "away-2"}));
    ASSERT_TRUE(server_->Resume());

    ASSERT_TRUE(watch->WaitForOutLines(5, std::chrono::seconds(30))) << watch->Err();
    EXPECT_TRUE(watch->Running()) << "the watch goes on after the server came back";
    watch->Signal(SIGTERM);
    const ProcessResult result = watch->Wait();
    ASSERT_EQ(result.ExitCode, 0) << result;
    const std::vector<nlohmann::json> lines = ParseJsonLines(result.Out);
    ASSERT_EQ(lines.size(), 6u) << result;
    EXPECT_EQ(lines[5]["succeeded"], 3) << result;
    EXPECT_EQ(lines[5]["passed_over"], 2) << result;
    EXPECT_EQ(lines[5]["stopped_by"], "SIGTERM") << result;
    EXPECT_EQ(Occurrences(result.Err, "was not programmed"), 2) << "each passed over once";
    EXPECT_EQ(Occurrences(result.Err, "cannot be reached"), 2) << "the cause said once per unit";

    EXPECT_EQ(JsonLinesOf(Spool(station)).size(), 0u) << "the spool was written";
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    std::set<int> values;
    for (const auto& [unit, recorded] : records) {
        ASSERT_EQ(recorded.size(), 1u) << unit.second << ": recorded once";
        EXPECT_EQ(recorded[0].Result, "success") << unit.second;
        values.insert(recorded[0].Value);
    }
    EXPECT_EQ(records.at({station, "held"})[0].Value, kFirstValue);
    EXPECT_EQ(values, (std::set<int>{kFirstValue, kFirstValue + 1, kFirstValue + 2}));
    EXPECT_EQ(Scalar("SELECT string_agg(state, ' ') FROM txisp.reservation"),
              "success success success");
    const std::vector<nlohmann::json> chips = Chips(station);
    ASSERT_EQ(chips.size(), 3u) << "each unit programmed once";
    for (const nlohmann::json& chip : chips) {
        const auto recorded = records.find({station, chip["port"].get<std::string>()});
        ASSERT_NE(recorded, records.end()) << chip;
        EXPECT_EQ(ChipValueOf(chip), recorded->second[0].Value) << chip;
    }
}

}  // namespace
}  // namespace txisp::testing
