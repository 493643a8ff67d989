// txisp report over a station's files: each day's figures in the SVG chart
// read back as XML and compared with the records, simulated runs left out
// unless asked for, and a serial number given twice found.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>

#include "support/svg_reading.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::TempDir;
using txisp::testing::WriteText;

// One day's count of records and of successes, filled in by MakeRecords and read back from the
// chart.
struct DayFigures {
    int Units = 0;
    int Succeeded = 0;
};

// One JSON Lines record. ordered_json keeps the keys in the order written. rolling_value is
// `value` as four hex digits, e.g. 0x10 gives "0010". failure is null on success, else "Verify
// Failed!!".
std::string RecordLine(const std::string& time, const std::string& station, int value,
                       bool success) {
    nlohmann::ordered_json line = {
        {"time", time},
        {"host", "pc"},
        {"station", station},
        {"firmware_file", "/srv/fw.TX5"},
        {"firmware_sha256", std::string(64, 'b')},
        {"rolling_value", fmt::format("{:04x}", value)},
        {"result", success ? "success" : "failure"},
        {"failure",
         success ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json("Verify Failed!!")}};
    return line.dump() + "\n";
}

// Records over three days, every fifth failed; the figures per day.
std::string MakeRecords(std::map<std::string, DayFigures>& days, int first_value) {
    std::string text;
    // Three days with a gap on 03-03, and 7 + 12 + 3 = 22 records in all.
    const char* kDays[] = {"2025-03-01", "2025-03-02", "2025-03-04"};
    const int kUnits[] = {7, 12, 3};
    int value = first_value;
    for (int d = 0; d < 3; ++d) {
        for (int u = 0; u < kUnits[d]; ++u) {
            // Every value divisible by 5 fails. From 0x10 (16) the values run 16..37, so 20 fails
            // on day one (6 of 7), 25 and 30 on day two (10 of 12), and 35 on day three (2 of 3).
            const bool success = value % 5 != 0;
            // The hour is the unit's index, at most 11, printed with two digits.
            text += RecordLine(fmt::format("{}T{:02}:00:00.000Z", kDays[d], u), "line1", value,
                               success);
            // operator[] creates a day's zero figures on first use.
            ++days[kDays[d]].Units;
            if (success) ++days[kDays[d]].Succeeded;
            ++value;
        }
    }
    return text;
}

class ReportE2e : public ::testing::Test {
protected:
    // The command name goes first. XDG_STATE_HOME is dir_, so the report reads the files that
    // StateFile places under dir_/txisp.
    ProcessResult Report(std::vector<std::string> args) {
        args.insert(args.begin(), "report");
        return RunTxisp(args, {"XDG_STATE_HOME=" + dir_.path().string()});
    }
    // Creates the parent folders, so WriteText can write into them at once.
    std::filesystem::path StateFile(const std::string& relative) {
        const std::filesystem::path file = dir_ / "txisp" / relative;
        std::filesystem::create_directories(file.parent_path());
        return file;
    }
    TempDir dir_;
};

TEST_F(ReportE2e, TheChartGivesEachDaysUnitsAndYieldAsTheRecordsHaveThem) {
    std::map<std::string, DayFigures> days;
    WriteText(StateFile("production.jsonl"), MakeRecords(days, 0x10));
    const std::filesystem::path chart = dir_ / "units.svg";
    const ProcessResult result = Report({"--svg", chart.string()});
    ASSERT_EQ(result.ExitCode, 0) << result;

    const std::string document = txisp::testing::ReadText(chart);
    // Read returns the root element, or nullopt with the reason in Error.
    txisp::testing::XmlReader reader(document);
    const std::optional<txisp::testing::XmlElement> svg = reader.Read();
    ASSERT_TRUE(svg) << reader.Error();
    EXPECT_EQ(svg->Name, "svg");
    EXPECT_EQ(svg->Attributes.at("xmlns"), "http://www.w3.org/2000/svg");
    std::map<std::string, DayFigures> charted;
    for (const txisp::testing::XmlElement* group : svg->Named("g")) {
        const std::string day = group->Attributes.at("data-day");
        const DayFigures& expected = days[day];
        // The expected label, e.g. 6 of 7 gives "85.7%". max(Units, 1) keeps a day with no units
        // from dividing by zero.
        const std::string yield =
            fmt::format("{:.1f}%", 100.0 * expected.Succeeded / std::max(expected.Units, 1));
        SCOPED_TRACE(day);
        ASSERT_EQ(group->Named("title").size(), 1u);
        EXPECT_EQ(group->Named("title")[0]->Text,
                  fmt::format("{}: {} units, {} succeeded, yield {}", day, expected.Units,
                              expected.Succeeded, yield));
        std::vector<std::string> labels;
        for (const txisp::testing::XmlElement* text : group->Named("text"))
            labels.push_back(text->Text);
        // The text labels in their order: the unit count, the yield, then the day.
        EXPECT_EQ(labels, (std::vector<std::string>{std::to_string(expected.Units), yield, day}));
        charted[day] = {std::stoi(group->Attributes.at("data-units")),
                        std::stoi(group->Attributes.at("data-succeeded"))};
        ASSERT_EQ(group->Named("rect").size(), 1u);
        EXPECT_GT(std::stoi(group->Named("rect")[0]->Attributes.at("height")), 0);
    }
    // One group per recorded day, so every day in the records is charted.
    ASSERT_EQ(charted.size(), days.size());
    for (const auto& [day, figures] : days) {
        EXPECT_EQ(charted[day].Units, figures.Units) << day;
        EXPECT_EQ(charted[day].Succeeded, figures.Succeeded) << day;
    }
}

TEST_F(ReportE2e, SimulatedRunsOnlyWhenAskedForAndTheDuplicateCheck) {
    std::map<std::string, DayFigures> real;
    std::map<std::string, DayFigures> simulated;
    // Both files start at 0x100, so each of the 22 rolling values appears once in each file.
    WriteText(StateFile("production.jsonl"), MakeRecords(real, 0x100));
    // The simulated sequence gives the same values again: not a duplicate
    // of the real ones, as they are never counted together unless asked.
    WriteText(StateFile("simulated/production.jsonl"), MakeRecords(simulated, 0x100));

    // Without --simulated only the real file counts: 22 units and no duplicates.
    const ProcessResult plain = Report({"--json"});
    ASSERT_EQ(plain.ExitCode, 0) << plain;
    const nlohmann::json document = ParseJson(plain);
    EXPECT_EQ(document["command"], "report");
    EXPECT_EQ(document["units"], 22);
    EXPECT_EQ(document["duplicate_serials"], nlohmann::json::array());
    EXPECT_EQ(document["failure_reasons"][0]["failure"], "Verify Failed!!");

    // With --simulated all 44 records count, and each of the 22 values is given twice. That makes
    // 22 duplicate serials, and the command ends with exit code 1.
    const ProcessResult both = Report({"--json", "--simulated"});
    EXPECT_EQ(both.ExitCode, 1) << both;
    const nlohmann::json with_simulated = ParseJson(both);
    EXPECT_EQ(with_simulated["units"], 44);
    EXPECT_EQ(with_simulated["duplicate_serials"].size(), 22u);
    EXPECT_NE(both.Err.find("22 serial numbers were given to more than one unit"),
              std::string::npos)
        << both;
}

TEST_F(ReportE2e, ARecordsFileThatCannotBeReadEndsTheReport) {
    // A records file that does not exist ends with exit code 1, and the file is named on standard
    // error.
    const ProcessResult result = Report({"--records", (dir_ / "missing.jsonl").string()});
    EXPECT_EQ(result.ExitCode, 1) << result;
    EXPECT_NE(result.Err.find("missing.jsonl"), std::string::npos) << result;
}

}  // namespace
}  // namespace txisp::cli::testing
