// Choosing units by USB port and serial number, run as a user runs txisp, on
// a simulated line of ten units: more than one run can take.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::TempDir;
using txisp::testing::WriteText;

// Unit n (from 1) is at port "line-n" and has the serial number "SN-n".
// TX64K33x: the shortest run of the shipped samples.
constexpr const char* kTenUnits = R"({"devices": [{"chip": "TX64K33x", "count": 10,
    "port": "line-{n}", "serial": "SN-{n}", "erase_ms": 0}]})";

// The constructor runs after every member is initialised. dir_ must stay declared before scenario_
// and program_, which both build on it.
class SelectionE2e : public ::testing::Test {
protected:
    // Each test starts with the ten-unit scenario on disk.
    SelectionE2e() { WriteText(scenario_, kTenUnits); }

    // The trace logs and the counters stay in the test's folder.
    ProcessResult Run(std::vector<std::string> args) {
        // Runs the copy in dir_, not TxispProgram() itself, with the simulated bus and the state
        // and temporary folders inside dir_.
        return RunProgram(program_, args,
                          {SimEnv(scenario_), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                           "TMPDIR=" + dir_.path().string()});
    }

    // The fixed program arguments with --json, followed by the selection or other options under
    // test.
    ProcessResult Program(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {
            "program", "--chip", "TX64K33x", "--file", Example("firmware/TX64K33x.hex").string(),
            "--yes",   "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }

    // The physical paths of the programmed devices, in the order the JSON lists them; each must
    // have succeeded.
    static std::vector<std::string> ProgrammedPaths(const nlohmann::json& document) {
        std::vector<std::string> paths;
        for (const nlohmann::json& device : document["devices"]) {
            EXPECT_EQ(device["result"], "success") << device.dump();
            paths.push_back(device["physical_path"]);
        }
        return paths;
    }

    TempDir dir_;
    const std::filesystem::path scenario_ = dir_ / "ten-units.json";
    // Copies the program into dir_ before any run, so the counters written beside it stay in the
    // test's folder.
    const std::filesystem::path program_ = [this] {
        // The counters live beside the program.
        const std::filesystem::path copy = dir_ / "txisp";
        std::filesystem::copy_file(TxispProgram(), copy);
        return copy;
    }();
};

TEST_F(SelectionE2e, ListShowsEachUnitsPort) {
    const ProcessResult text = Run({"list"});
    ASSERT_EQ(text.ExitCode, 0) << text;
    EXPECT_NE(text.Out.find("PORT"), std::string::npos) << text;
    // The trailing blank tells line-10's column apart from a longer port name starting the same
    // way.
    EXPECT_NE(text.Out.find("line-10 "), std::string::npos) << text;

    // A port given as an interface's physical path selects that one unit. Its "port" is the part
    // before "/input0".
    const ProcessResult json = Run({"list", "--json", "--port", "line-7/input0"});
    ASSERT_EQ(json.ExitCode, 0) << json;
    const nlohmann::json listing = ParseJson(json)["devices"];
    ASSERT_EQ(listing.size(), 1u) << json;
    EXPECT_EQ(listing[0]["port"], "line-7");
    EXPECT_EQ(listing[0]["physical_path"], "line-7/input0");
    EXPECT_EQ(listing[0]["usb_serial"], "SN-7");
}

// Every unit selected is programmed, and only those; units past the eighth
// are as easy to reach as the others.
TEST_F(SelectionE2e, ProgramTakesTheUnitsSelectedByPortOrSerial) {
    // Programmed is in port order, not argument order: "--port line-9 --port line-2" expects
    // line-2 first.
    const struct {
        const char* Name;
        std::vector<std::string> Selection;
        std::vector<std::string> Programmed;
    } kCases[] = {
        {"a port as an interface's physical path",
         {"--port", "line-10/input0"},
         {"line-10/input0"}},
        {"two ports", {"--port", "line-9", "--port", "line-2"}, {"line-2/input0", "line-9/input0"}},
        {"a serial number", {"--serial", "SN-4"}, {"line-4/input0"}},
        {"a port or a serial number",
         {"--port", "line-1", "--serial", "SN-5"},
         {"line-1/input0", "line-5/input0"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult result = Program(c.Selection);
        ASSERT_EQ(result.ExitCode, 0) << result;
        const nlohmann::json document = ParseJson(result);
        ASSERT_TRUE(document.is_object()) << result;
        EXPECT_EQ(ProgrammedPaths(document), c.Programmed);
        // When every selected unit is programmed, none is named as left over.
        EXPECT_TRUE(document["devices_left_over"].empty());
    }
}

// No matching unit ends with exit code 3; a bad or clashing option ends with exit code 2. Either
// way the JSON document still carries the same exit_code.
TEST_F(SelectionE2e, ASelectionThatTakesNoUnitOrClashesWithDeviceIsRefused) {
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        int ExitCode;
        const char* Message;
    } kCases[] = {
        {"program: no unit at the port", {"--port", "line-11"}, 3, "port line-11"},
        {"program: no unit with the serial", {"--serial", "SN-11"}, 3, "serial SN-11"},
        {"program: --device with --port", {"--device", "1", "--port", "line-1"}, 2, "--device"},
        {"program: an empty port", {"--port", ""}, 2, "empty port"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult result = Program(c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result;
        EXPECT_EQ(ParseJson(result)["exit_code"], c.ExitCode) << result;
    }
    // info fails the same way as program when the serial matches no unit, and names the serial
    // searched for.
    const ProcessResult info = Run({"info", "--serial", "SN-12"});
    EXPECT_EQ(info.ExitCode, 3) << info;
    EXPECT_NE(info.Err.find("Can't Find USB HID Device!!"), std::string::npos) << info;
    EXPECT_NE(info.Err.find("serial SN-12"), std::string::npos) << info;
    // --device with --serial is refused as --device with --port is.
    const ProcessResult clash = Run({"info", "--device", "2", "--serial", "SN-2"});
    EXPECT_EQ(clash.ExitCode, 2) << clash;
}

TEST_F(SelectionE2e, InfoAsksTheUnitSelected) {
    const struct {
        std::vector<std::string> Selection;
        const char* Location;
    } kCases[] = {
        {{"--port", "line-9"}, "line-9/input0 SN-9"},
        {{"--serial", "SN-10"}, "line-10/input0 SN-10"},
        // Several selected: the first is asked.
        {{"--port", "line-6", "--port", "line-4"}, "line-4/input0 SN-4"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Location);
        std::vector<std::string> args = {"info", "--json"};
        args.insert(args.end(), c.Selection.begin(), c.Selection.end());
        const ProcessResult result = Run(args);
        ASSERT_EQ(result.ExitCode, 0) << result;
        const nlohmann::json info = ParseJson(result);
        EXPECT_EQ(info["location"], c.Location) << result;
        const std::string location = c.Location;
        // The port is the location up to its first '/', e.g. "line-9/input0 SN-9" gives "line-9".
        EXPECT_EQ(info["port"], location.substr(0, location.find('/'))) << result;
        EXPECT_EQ(info["version"], "0100");
    }
}

// A run takes eight units; the two left over must not pass for programmed.
TEST_F(SelectionE2e, AllWithTenUnitsProgramsEightAndNamesTheOtherTwo) {
    // --all over ten units programs line-1 through line-8 in order and exits with 0.
    const ProcessResult result = Program({"--all"});
    ASSERT_EQ(result.ExitCode, 0) << result;
    const nlohmann::json document = ParseJson(result);
    ASSERT_TRUE(document.is_object()) << result;
    std::vector<std::string> first_eight;
    for (int n = 1; n <= 8; ++n)
        first_eight.push_back("line-" + std::to_string(n) + "/input0");
    EXPECT_EQ(ProgrammedPaths(document), first_eight);

    // The two units beyond the eighth are listed with port, location and device path, and standard
    // error names each as not programmed.
    const nlohmann::json& left_over = document["devices_left_over"];
    ASSERT_EQ(left_over.size(), 2u) << result;
    EXPECT_EQ(left_over[0]["port"], "line-9");
    EXPECT_EQ(left_over[0]["location"], "line-9/input0 SN-9");
    EXPECT_TRUE(left_over[0]["device_path"].is_string()) << result;
    EXPECT_EQ(left_over[1]["port"], "line-10");
    EXPECT_NE(result.Err.find("not programmed: line-9/input0 SN-9"), std::string::npos) << result;
    EXPECT_NE(result.Err.find("not programmed: line-10/input0 SN-10"), std::string::npos) << result;
}

}  // namespace
}  // namespace txisp::cli::testing
