// Runs on simulated devices as a user makes them: said on standard error,
// marked in every JSON document, and kept away from the production line's
// counters, records, logs and rolling values.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

namespace fs = std::filesystem;
using txisp::testing::ReadText;
using txisp::testing::TempDir;
using txisp::testing::WriteText;

constexpr const char* kChip = "TX64K33x";
constexpr const char* kRollingSettings =
    "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=1\r\nCount=0010\r\nStep=0001\r\n";

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SimulatedE2e : public ::testing::Test {
protected:
    SimulatedE2e() {
        // The counters of a real run live beside the program: a copy of its
        // own shows whether anything lands there.
        fs::create_directories(program_.parent_path());
        fs::copy_file(TxispProgram(), program_);
        fs::create_directories(firmware_.parent_path());
        fs::copy_file(Example("firmware/TX64K33x.hex"), firmware_);
        WriteText(rolling_, kRollingSettings);
        WriteText(scenario_, R"({"devices": [{"chip": "TX64K33x", "erase_ms": 0}]})");
    }

    ProcessResult Program() {
        return RunProgram(program_,
                          {"program", "--chip", kChip, "--file", firmware_.string(), "--rolling",
                           rolling_.string(), "--yes", "--json"},
                          {SimEnv(scenario_), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                           "TMPDIR=" + dir_.path().string()});
    }

    fs::path RealState() const { return dir_ / "state" / "txisp"; }
    fs::path SimulatedState() const { return RealState() / "simulated"; }

    TempDir dir_;
    const fs::path program_ = dir_ / "bin" / "txisp";
    const fs::path firmware_ = dir_ / "fw" / "TX64K33x.hex";
    const fs::path rolling_ = dir_ / "fw" / "TX64K33x.INI";
    const fs::path companion_ = dir_ / "fw" / "TX64K33x.sim.INI";
    const fs::path scenario_ = dir_ / "line.json";
};

TEST_F(SimulatedE2e, ProgramKeepsEverythingApartFromTheRealFiles) {
    struct Run {
        const char* RollingValue;
        const char* CompanionCount;
        const char* Successes;
        const char* SuccessCount;
    };
    const Run runs[] = {
        {"00000010", "Count=00000011", "Success=1", "1"},
        // The second run goes on from the companion, not from the real file.
        {"00000011", "Count=00000012", "Success=2", "2"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.RollingValue);
        const ProcessResult result = Program();
        ASSERT_EQ(result.ExitCode, 0) << result;
        EXPECT_EQ(
            Occurrences(result.Err, "txisp: warning: simulated devices from " + scenario_.string() +
                                        ": nothing real is programmed\n"),
            1)
            << result;
        const nlohmann::json document = ParseJson(result);
        ASSERT_TRUE(document.is_object()) << result;
        EXPECT_EQ(document["simulated"], true);
        EXPECT_EQ(document["rolling_value"], run.RollingValue);
        EXPECT_EQ(document["success_count"], run.SuccessCount);

        EXPECT_EQ(ReadText(rolling_), kRollingSettings) << "the real file is only read";
        EXPECT_NE(ReadText(companion_).find(run.CompanionCount), std::string::npos)
            << ReadText(companion_);
        EXPECT_NE(ReadText(SimulatedState() / "txisp.ini").find(run.Successes), std::string::npos);
        EXPECT_TRUE(fs::exists(SimulatedState() / "production.jsonl"));
        EXPECT_TRUE(fs::is_directory(SimulatedState() / "logs"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(SimulatedState().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists(program_.parent_path() / "txisp.ini"));
    for (const char* real : {"txisp.ini", "production.jsonl", "logs"}) {
        SCOPED_TRACE(real);
        EXPECT_FALSE(fs::exists(RealState() / real));
    }
}

// The companion is created from the real file only while it is missing: the
// values a simulated line has reached are never reset.
TEST_F(SimulatedE2e, AnExistingCompanionIsKept) {
    const std::string kept =
        "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=1\r\nCount=00000500\r\nStep=0001\r\n";
    WriteText(companion_, kept);
    const ProcessResult result = Program();
    ASSERT_EQ(result.ExitCode, 0) << result;
    EXPECT_EQ(ParseJson(result)["rolling_value"], "00000500");
    EXPECT_NE(ReadText(companion_).find("Count=00000501"), std::string::npos);
    EXPECT_EQ(ReadText(rolling_), kRollingSettings);
}

// A companion that cannot be made stops the run before any device is
// programmed: going on would give the devices no rolling value at all.
TEST_F(SimulatedE2e, ACompanionThatCannotBeMadeStartsNoRun) {
    // The companion's name is longer than a file name may be.
    const std::string stem(250, 'r');
    const fs::path firmware = firmware_.parent_path() / (stem + ".hex");
    const fs::path rolling = firmware_.parent_path() / (stem + ".INI");
    fs::copy_file(firmware_, firmware);
    WriteText(rolling, kRollingSettings);
    const ProcessResult result =
        RunProgram(program_,
                   {"program", "--chip", kChip, "--file", firmware.string(), "--rolling",
                    rolling.string(), "--yes", "--json"},
                   {SimEnv(scenario_), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                    "TMPDIR=" + dir_.path().string()});
    EXPECT_EQ(result.ExitCode, 1) << result;
    const nlohmann::json document = ParseJson(result);
    EXPECT_EQ(document["simulated"], true);
    EXPECT_NE(document["error"].get<std::string>().find("rolling code"), std::string::npos)
        << result;
    EXPECT_EQ(ReadText(rolling), kRollingSettings);
    EXPECT_EQ(result.Err.find("Program successfully"), std::string::npos) << result;
}

// Every document says whether the devices were simulated, the same key in
// the same place whether they were or not; a listing's entries each carry it.
TEST(SimulatedKey, EveryJsonDocumentCarriesIt) {
    TempDir dir;
    const std::string scenario = SimEnv(Example("sim/production-line.json"));
    const std::string empty_bus = SimEnv(dir / "empty.json");
    WriteText(dir / "empty.json", R"({"devices": []})");
    const std::string state = "XDG_STATE_HOME=" + (dir / "state").string();
    const std::string temp = "TMPDIR=" + dir.path().string();
    const std::string firmware = Example("firmware/TX5K3317.TX5").string();
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        bool Simulated;
        int ExitCode;
    } cases[] = {
        {"list", {"list", "--json"}, {scenario}, true, 0},
        {"info", {"info", "--json", "--device", "2"}, {scenario}, true, 0},
        {"info without a device", {"info", "--json"}, {empty_bus}, true, 3},
        {"program without a device",
         {"program", "--chip", "TX5K3317", "--file", firmware, "--json"},
         {empty_bus, state, temp},
         true,
         3},
        {"a command line that does not parse",
         {"info", "--json", "--no-such"},
         {scenario},
         true,
         2},
        {"image", {"image", firmware, "--chip", "TX5K3317", "--json"}, {scenario}, true, 0},
        {"real info", {"info", "--json", "--vid", "7fff", "--pid", "7fff"}, {}, false, 3},
        {"real command line that does not parse", {"info", "--json", "--no-such"}, {}, false, 2},
        {"real image", {"image", firmware, "--chip", "TX5K3317", "--json"}, {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult result = RunTxisp(c.Args, c.Env);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        const nlohmann::json document = ParseJson(result);
        ASSERT_TRUE(document.is_object()) << result;
        EXPECT_EQ(document["simulated"], c.Simulated) << result;
        const bool said = result.Err.find("simulated devices from") != std::string::npos;
        EXPECT_EQ(said, c.Simulated && c.ExitCode != 2) << result;
    }
}

}  // namespace
}  // namespace txisp::cli::testing
