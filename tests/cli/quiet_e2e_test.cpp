// -q/--quiet as a script uses it: standard error carries errors and warnings
// only, results and the JSON document come as always.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::TempDir;
using txisp::testing::WriteText;

// Each test gets a fresh TempDir, so the scenario files, state and temporary files of one test
// never meet another's.
class QuietE2e : public ::testing::Test {
protected:
    // The environment for one run: the scenario passed through SimEnv, plus XDG_STATE_HOME and
    // TMPDIR inside dir_, so that state and temporary files land in the test's folder.
    std::vector<std::string> Env(const std::filesystem::path& scenario) const {
        return {SimEnv(scenario), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                "TMPDIR=" + dir_.path().string()};
    }

    TempDir dir_;
};

TEST_F(QuietE2e, OnlyErrorsWarningsAndResultsAreLeft) {
    const std::string firmware = Example("firmware/TX5K3317.TX5").string();
    const std::filesystem::path device = Example("sim/TX5K3317.json");
    // One TX5K3317 unit whose fault makes the checksum wrong at verify; the firmware path is
    // spliced between two raw strings. The "failed" case expects exit code 1 from it.
    const std::filesystem::path failing = dir_ / "failing.json";
    WriteText(failing, R"({"devices": [{"chip": "TX5K3317", "firmware": ")" + firmware +
                           R"(", "faults": {"wrong_checksum": "verify"}}]})");
    const std::filesystem::path malformed = dir_ / "fw.hex";
    // A valid data record, a line that is no record, then an end record. The "image with a
    // warning" case expects this to warn and still exit with 0.
    WriteText(malformed, ":0400000001020304F2\nnot a record\n:00000001FF\n");
    const std::vector<std::string> program = {"program", "--chip", "TX5K3317",
                                              "--file",  firmware, "--yes"};
    // Appends `more` after `args`. Both are taken by value, so -q can go before the command or
    // --quiet after it without touching `program`.
    const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // For each case, every fragment in ErrLines must appear in standard error after the simulation
    // warning. OutStart must begin standard output; an empty OutStart matches any output.
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::filesystem::path Scenario;
        int ExitCode;
        std::vector<std::string> ErrLines;  // standard error, line by line
        const char* OutStart;
    } cases[] = {
        {"programmed", with({"-q"}, program), device, 0, {}, ""},
        {"programmed, JSON, --quiet after the command",
         with(program, {"--quiet", "--json"}),
         device,
         0,
         {},
         "{"},
        {"failed", with({"-q"}, program), failing, 1, {"device 1 ", "failed: "}, ""},
        {"no device",
         with({"-q"}, program),
         dir_ / "none.json",
         3,
         {"txisp: Can't Find USB HID Device!! (searched for "},
         ""},
        {"info", {"-q", "info"}, device, 0, {}, "VID: 0x5E3A\n"},
        {"image with a warning",
         {"-q", "image", malformed.string(), "--chip", "TX64K36x"},
         device,
         0,
         {"txisp: warning: "},
         "chip:"},
    };
    // Written after the table, which only holds the path, but before the loop runs. Its empty
    // device list makes "no device" end with exit code 3.
    WriteText(dir_ / "none.json", R"({"devices": []})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult result = RunTxisp(c.Args, Env(c.Scenario));
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        EXPECT_TRUE(result.Out.starts_with(c.OutStart)) << result;
        // Quiet runs must never report progress on standard error.
        EXPECT_EQ(result.Err.find("progress"), std::string::npos) << result;
        // Quiet or not, a simulated bus is named first, once.
        const std::string simulated = "txisp: warning: simulated devices from " +
                                      c.Scenario.string() + ": nothing real is programmed\n";
        // An ASSERT here returns from the whole test, so the cases after a failing one are not
        // run. It also guards the substr below.
        ASSERT_TRUE(result.Err.starts_with(simulated)) << result;
        const std::string err = result.Err.substr(simulated.size());
        // Counts the newlines left after the warning. Zero is expected when ErrLines is empty,
        // otherwise exactly one, so all of a case's fragments must share a single line. For
        // example, "device 1 " and "failed: " both sit on one line.
        std::size_t lines = 0;
        for (const char ch : err)
            lines += ch == '\n' ? 1 : 0;
        EXPECT_EQ(lines, c.ErrLines.size() == 0 ? 0u : 1u) << result;
        for (const std::string& text : c.ErrLines)
            EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << result;
    }
}

// -q with -v before the command, and --verbose with --quiet after it. Both orders must end with
// exit code 2, a message containing "excludes", and nothing on standard output.
TEST_F(QuietE2e, QuietAndVerboseExcludeEachOther) {
    for (const auto& args : {std::vector<std::string>{"-q", "-v", "list"},
                             std::vector<std::string>{"list", "--verbose", "--quiet"}}) {
        const ProcessResult result = RunTxisp(args, Env(Example("sim/TX5K3317.json")));
        EXPECT_EQ(result.ExitCode, 2) << result;
        EXPECT_NE(result.Err.find("excludes"), std::string::npos) << result;
        EXPECT_TRUE(result.Out.empty()) << result;
    }
}

}  // namespace
}  // namespace txisp::cli::testing
