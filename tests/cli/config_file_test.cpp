// txisp program --config FILE: a station's options read from a file, with
// the command line's own options winning.

#include "cli/config_file.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::TempDir;
using txisp::testing::WriteText;
using Args = std::vector<std::string>;

// The shape of txisp's parser that the expansion relies on: options of the
// program itself before the command, and a program command with a short
// alias.
struct Parser {
    // Only what the expansion must tell apart is declared: root options such as -v and --log that
    // come before the command, a program command whose --yes has the short alias -y, and an info
    // command that takes no --config.
    Parser() {
        app.add_flag("-v,--verbose");
        app.add_option("--log");
        CLI::App& program = *app.add_subcommand("program");
        program.add_option("--chip");
        program.add_option("--file");
        program.add_option("--config");
        program.add_flag("-y,--yes");
        program.add_flag("--json");
        app.add_subcommand("info")->add_flag("--json");
    }
    CLI::App app;
};

// File numbers each new file, so several files in one test never overwrite each other.
class ConfigFile : public ::testing::Test {
protected:
    std::string File(const std::string& text) {
        const std::filesystem::path file = dir_ / ("station" + std::to_string(++files_) + ".conf");
        WriteText(file, text);
        return file.string();
    }

    // Passes the whole argument vector, program name first, as main would receive it, and returns
    // the rewritten vector or an error.
    Result<Args> Expand(const Args& args) { return ExpandConfigFiles(parser_.app, args); }

    TempDir dir_;
    int files_ = 0;
    Parser parser_;
};

// The station file shows the reading rules. Blank lines are skipped, and so are lines whose first
// non-blank character is #. Each line is trimmed. The first space splits option from value, and
// the rest of the line, spaces included, stays one value. "--chip=X" stays a single argument.
TEST_F(ConfigFile, PutsTheFilesOptionsBeforeTheCommandLinesOwn) {
    const std::string station = File(
        "# line 1\n"
        "\n"
        "  --chip TX5K3317  \r\n"
        "--file /srv/txisp/line 1/fw.TX5\n"
        "\t# indented comment\n"
        "--yes\n"
        "--json");
    const std::string chip_only = File("--chip=TX64K39x\n");
    const std::string file_only = File("--file=fw.hex\n--yes\n");
    struct Case {
        const char* Name;
        Args Given;
        Args Expected;
    };
    // The file's remaining options go right after the command, before every command-line option.
    // In the third case the file's --chip and --yes are dropped because --chip=TX64K39x and -y
    // already set them. In the fourth case the first "program" is --log's value and the second is
    // the command. For info, --config is left untouched.
    const Case cases[] = {
        {"no --config",
         {"txisp", "program", "--chip", "TX5K3317"},
         {"txisp", "program", "--chip", "TX5K3317"}},
        {"every line",
         {"txisp", "program", "--config", station, "--json"},
         {"txisp", "program", "--chip", "TX5K3317", "--file", "/srv/txisp/line 1/fw.TX5", "--yes",
          "--json"}},
        {"the command line wins, also under another name and after --config",
         {"txisp", "program", "-y", "--chip=TX64K39x", "--config=" + station, "--json"},
         {"txisp", "program", "--file", "/srv/txisp/line 1/fw.TX5", "-y", "--chip=TX64K39x",
          "--json"}},
        {"options of the program itself before the command",
         {"txisp", "-v", "--log", "program", "program", "--config", chip_only},
         {"txisp", "-v", "--log", "program", "program", "--chip=TX64K39x"}},
        {"two files in their order",
         {"txisp", "program", "--config", chip_only, "--config", file_only, "-y"},
         {"txisp", "program", "--chip=TX64K39x", "--file=fw.hex", "-y"}},
        {"another command",
         {"txisp", "info", "--config", station},
         {"txisp", "info", "--config", station}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Result<Args> expanded = Expand(c.Given);
        ASSERT_TRUE(expanded.ok()) << expanded.error();
        EXPECT_EQ(*expanded, c.Expected);
    }
}

// Every error names the file. A line that does not start with an option is rejected with its line
// number and text, and a --config inside a config file is refused rather than followed.
TEST_F(ConfigFile, RefusesWhatItCannotUseNamingTheFileAndLine) {
    const std::string missing = (dir_ / "missing.conf").string();
    struct Case {
        std::string File;
        std::string Message;
    };
    const Case cases[] = {
        {missing, "--config: " + missing + " does not exist"},
        {File("--yes\nchip TX5K3317\n"), "line 2: 'chip TX5K3317' is not an option"},
        {File("--config /etc/txisp/other.conf\n"), "line 1: '--config /etc/txisp/other.conf'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const Result<Args> expanded = Expand({"txisp", "program", "--config", c.File});
        ASSERT_FALSE(expanded.ok());
        EXPECT_NE(expanded.error().find(c.Message), std::string::npos) << expanded.error();
        EXPECT_NE(expanded.error().find(c.File), std::string::npos) << expanded.error();
    }
}

// The real parser: a file made for a TX64 line, run with a TX5 chip and file
// on the command line, programs the TX5 device; --yes and --json come from
// the file.
TEST_F(ConfigFile, ProgramRunsWithTheFilesOptions) {
    const std::string station =
        File("--chip TX64K36x\n--file " + Example("firmware/TX64K36x.hex").string() +
             "\n--yes\n--json\n");
    // XDG_STATE_HOME and TMPDIR point into the test's folder, so the run's state and temporary
    // files stay inside it.
    const ProcessResult result =
        RunTxisp({"program", "--config", station, "--chip", "TX5K3317", "--file",
                  Example("firmware/TX5K3317.TX5").string()},
                 {SimEnv(Example("sim/TX5K3317.json")),
                  "XDG_STATE_HOME=" + (dir_ / "state").string(), "TMPDIR=" + dir_.path().string()});
    ASSERT_EQ(result.ExitCode, 0) << result;
    EXPECT_EQ(ParseJson(result)["result"], "success") << result;

    // A missing config file ends with exit code 2. Because --json was given, that code also
    // appears in the JSON output.
    const ProcessResult unreadable =
        RunTxisp({"program", "--config", (dir_ / "missing.conf").string(), "--json"});
    EXPECT_EQ(unreadable.ExitCode, 2) << unreadable;
    EXPECT_EQ(ParseJson(unreadable)["exit_code"], 2) << unreadable;
}

}  // namespace
}  // namespace txisp::cli::testing
