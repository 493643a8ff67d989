// txisp list and txisp info against simulated buses, run as a user runs them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::TempDir;
using txisp::testing::WriteText;

// Scenarios the shipped examples do not cover, written per test.
class DevicesE2e : public ::testing::Test {
protected:
    // Writes the JSON to "<name>.json" in the test's own temp folder and returns the environment
    // entry SimEnv builds for that file, so each helper below gives one item for RunTxisp's
    // environment list.
    std::string Scenario(const std::string& name, const std::string& json) {
        const std::filesystem::path file = dir_ / (name + ".json");
        WriteText(file, json);
        return SimEnv(file);
    }

    // A bus with no devices at all: commands that need a device end with exit code 3, while
    // argument errors still end with 2 before any search.
    std::string EmptyBus() { return Scenario("empty", R"({"devices": []})"); }
    // One TX5K3317 whose only interface fails to open. The device is present but unusable, so the
    // tests expect exit code 4 and a permission hint, never "Can't Find USB HID Device!!".
    std::string PermissionDenied() {
        return Scenario("denied", R"({"devices": [{"chip": "TX5K3317",
            "interfaces": [{"open_error": "permission denied"}]}]})");
    }
    // The chip name is spliced between raw-string pieces into the JSON. The device starts in
    // boot-loader mode, which list reports as "bootloader" with PID 7900.
    std::string BootLoader(const std::string& chip) {
        return Scenario("boot",
                        R"({"devices": [{"chip": ")" + chip + R"(", "mode": "boot-loader"}]})");
    }

    TempDir dir_;
};

// The production-line example holds three units; plain list must exit 0 and name each serial and
// the application mode.
TEST_F(DevicesE2e, ListShowsEveryDeviceOfAProductionLine) {
    const ProcessResult result = RunTxisp({"list"}, {SimEnv(Example("sim/production-line.json"))});
    ASSERT_EQ(result.ExitCode, 0) << result;
    for (const char* serial : {"LINE-1", "LINE-2", "LINE-3"}) {
        EXPECT_NE(result.Out.find(serial), std::string::npos) << serial << "\n" << result;
    }
    EXPECT_NE(result.Out.find("application"), std::string::npos) << result;
}

TEST_F(DevicesE2e, ListJsonCarriesTheDocumentedKeys) {
    const ProcessResult result =
        RunTxisp({"list", "--json"}, {SimEnv(Example("sim/production-line.json"))});
    ASSERT_EQ(result.ExitCode, 0) << result;
    // The whole stdout parses as one JSON document, and the device array sits under "devices".
    const nlohmann::json listing = ParseJson(result)["devices"];
    ASSERT_TRUE(listing.is_array()) << result;
    ASSERT_EQ(listing.size(), 3u);
    const nlohmann::json& first = listing[0];
    EXPECT_EQ(first["vid"], "5E3A");
    EXPECT_EQ(first["pid"], "3442");
    EXPECT_EQ(first["mode"], "application");
    EXPECT_TRUE(first["family"].is_null());
    EXPECT_EQ(first["usb_serial"], "LINE-1");
    EXPECT_EQ(first["physical_path"], "sim-usb-1/input0");
    // location joins the physical path and the USB serial with one space.
    EXPECT_EQ(first["location"], "sim-usb-1/input0 LINE-1");
    EXPECT_EQ(first["accessible"], true);
    EXPECT_TRUE(first["device_path"].is_string());
}

// 0x7900 is the boot identity of families 9, 10 and 11 alike.
TEST_F(DevicesE2e, ListGuessesTheFamilyOfABootLoaderAndChipSettlesIt) {
    // One scenario file serves all three cases. Without --chip the family is guessed as 9; --chip
    // of a family that shares the boot identity settles it (10), while a chip of another family
    // leaves the guess at 9.
    const std::string scenario = BootLoader("TX64K38x");
    struct Case {
        std::vector<std::string> Args;
        int Family;
    };
    const Case cases[] = {
        {{"list", "--json"}, 9},
        {{"list", "--json", "--chip", "TX64K38x"}, 10},
        {{"list", "--json", "--chip", "TX5K3317"}, 9},
    };
    for (const Case& c : cases) {
        // Labels each case by its last argument, "--json" or the chip name.
        SCOPED_TRACE(c.Args.back());
        const ProcessResult result = RunTxisp(c.Args, {scenario});
        ASSERT_EQ(result.ExitCode, 0) << result;
        const nlohmann::json listing = ParseJson(result)["devices"];
        ASSERT_EQ(listing.size(), 1u) << result;
        EXPECT_EQ(listing[0]["mode"], "bootloader");
        EXPECT_EQ(listing[0]["pid"], "7900");
        EXPECT_EQ(listing[0]["family"], c.Family);
    }
}

// Both example devices report the same VID, PID and version, with and without --chip.
TEST_F(DevicesE2e, InfoShowsTheWindowsTexts) {
    struct Case {
        const char* Scenario;
        std::vector<std::string> Extra;
    };
    // The TX64 device has 65-byte reports: found without --chip too.
    const Case cases[] = {
        {"sim/TX5K3317.json", {}},
        {"sim/TX64K39x.json", {}},
        {"sim/TX64K39x.json", {"--chip", "TX64K39x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Scenario);
        // Extra arguments go after "info --json".
        std::vector<std::string> args = {"info", "--json"};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        const ProcessResult result = RunTxisp(args, {SimEnv(Example(c.Scenario))});
        ASSERT_EQ(result.ExitCode, 0) << result;
        const nlohmann::json info = ParseJson(result);
        EXPECT_EQ(info["vid"], "5E3A") << result;
        EXPECT_EQ(info["pid"], "3442");
        EXPECT_EQ(info["version"], "0100");
    }
    const ProcessResult text = RunTxisp({"info"}, {SimEnv(Example("sim/TX5K3317.json"))});
    // Text output writes REV as 0x100 with no leading zero, while JSON carries version as the
    // four-digit "0100".
    EXPECT_EQ(text.Out, "VID: 0x5E3A\nPID: 0x3442\nREV: 0x100\n") << text;
}

TEST_F(DevicesE2e, InfoPicksOneOfSeveralDevices) {
    // --device counts from 1, so 3 picks the last of the three units, LINE-3; device_count reports
    // how many were found.
    const ProcessResult result = RunTxisp({"info", "--json", "--device", "3"},
                                          {SimEnv(Example("sim/production-line.json"))});
    ASSERT_EQ(result.ExitCode, 0) << result;
    const nlohmann::json info = ParseJson(result);
    EXPECT_EQ(info["device"], 3);
    EXPECT_EQ(info["device_count"], 3);
    EXPECT_EQ(info["usb_serial"], "LINE-3") << result;
    EXPECT_NE(info["location"].get<std::string>().find("LINE-3"), std::string::npos) << result;

    // Asking for unit 4 of 3 ends with exit code 3, the same code as finding no device.
    const ProcessResult beyond =
        RunTxisp({"info", "--device", "4"}, {SimEnv(Example("sim/production-line.json"))});
    EXPECT_EQ(beyond.ExitCode, 3) << beyond;
}

TEST_F(DevicesE2e, FailuresEndWithTheirExitCodes) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Env;
        int ExitCode;
        std::vector<std::string> ErrMentions;
        std::vector<std::string> ErrLacks = {};
    };
    // A real firmware file, so the program cases get past argument checks and fail only at the
    // device.
    const std::string firmware = Example("firmware/TX5K3317.TX5").string();
    // A device that is there is not missing: the permission hint alone.
    const std::vector<std::string> not_found = {"Can't Find USB HID Device!!"};
    const std::vector<std::string> hint = {"sim:1/0", "70-txisp.rules"};
    // Exit codes seen here: 3 no device, 4 permission, 1 no version from a boot loader, 2 bad
    // arguments or a bad TXISP_SIM file.
    const Case cases[] = {
        {"no device", {"info"}, EmptyBus(), 3, {"Can't Find USB HID Device!!"}},
        {"no device after waiting",
         {"info", "--wait", "0.3"},
         EmptyBus(),
         3,
         {"Can't Find USB HID Device!!"}},
        {"no device to list", {"list"}, EmptyBus(), 3, {"no device"}},
        {"permission, info", {"info"}, PermissionDenied(), 4, hint, not_found},
        {"permission, list", {"list"}, PermissionDenied(), 4, hint, not_found},
        {"permission, program",
         {"program", "--chip", "TX5K3317", "--file", firmware},
         PermissionDenied(),
         4,
         hint,
         not_found},
        {"permission, program after waiting",
         {"program", "--chip", "TX5K3317", "--file", firmware, "--wait", "0.2"},
         PermissionDenied(),
         4,
         hint,
         not_found},
        {"boot loader has no version",
         {"info", "--chip", "TX5K3317"},
         BootLoader("TX5K3317"),
         1,
         {"boot loader"}},
        {"unknown chip",
         {"info", "--chip", "TX5K3317x"},
         EmptyBus(),
         2,
         {"TX5K3317", "TX5K3355B", "TX5K33E28", "TX64K36xB"}},
        {"bad VID", {"list", "--vid", "5E3AB"}, EmptyBus(), 2, {"5E3AB"}},
        {"bad scenario", {"list"}, "TXISP_SIM=/nonexistent/scenario.json", 2, {"TXISP_SIM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult result = RunTxisp(c.Args, {c.Env});
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        // Each ErrMentions text must be found somewhere on stderr, and no ErrLacks text may be.
        for (const std::string& text : c.ErrMentions) {
            EXPECT_NE(result.Err.find(text), std::string::npos) << text << "\n" << result;
        }
        for (const std::string& text : c.ErrLacks) {
            EXPECT_EQ(result.Err.find(text), std::string::npos) << text << "\n" << result;
        }
    }
}

TEST_F(DevicesE2e, JsonFailureIsStillOneDocument) {
    struct Case {
        std::vector<std::string> Args;
        int ExitCode;
        const char* Error;
    };
    // TX5K331 is no known chip; the error text for it must contain the known name TX5K3317.
    const Case cases[] = {
        {{"info", "--json"}, 3, "Can't Find USB HID Device!!"},
        {{"info", "--json", "--chip", "TX5K331"}, 2, "TX5K3317"},
        {{"list", "--json"}, 3, "no device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error);
        // Even on failure, stdout is a single JSON document whose exit_code matches the process's
        // own exit code.
        const ProcessResult result = RunTxisp(c.Args, {EmptyBus()});
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        const nlohmann::json document = ParseJson(result);
        EXPECT_EQ(document["exit_code"], c.ExitCode) << result;
        EXPECT_EQ(document["result"], "failure");
        EXPECT_NE(document["error"].get<std::string>().find(c.Error), std::string::npos) << result;
    }
}

TEST_F(DevicesE2e, VerboseAndLogCarryTheTrace) {
    const std::filesystem::path log = dir_ / "run.log";
    const ProcessResult result =
        RunTxisp({"info", "-vvv", "--log", log.string()}, {SimEnv(Example("sim/TX5K3317.json"))});
    ASSERT_EQ(result.ExitCode, 0) << result;
    // The device-information request as it went over the wire.
    const std::string request = "AA 55 A5 5A FF 00 33 01";
    EXPECT_NE(result.Err.find(request), std::string::npos) << result;
    EXPECT_EQ(result.Out.find(request), std::string::npos) << "the trace belongs on stderr";
    const std::string logged = txisp::testing::ReadText(log);
    EXPECT_NE(logged.find(request), std::string::npos) << logged;
    // The log also records how the run ended.
    EXPECT_NE(logged.find("exit code 0"), std::string::npos) << logged;
}

TEST_F(DevicesE2e, VersionAndUsage) {
    const ProcessResult version = RunTxisp({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_TRUE(version.Out.starts_with("txisp ")) << version;
    // No command at all and an unknown command are usage errors with exit code 2; --help and
    // --version exit 0.
    EXPECT_EQ(RunTxisp({}).ExitCode, 2);
    EXPECT_EQ(RunTxisp({"frobnicate"}).ExitCode, 2);
    EXPECT_EQ(RunTxisp({"--help"}).ExitCode, 0);
}

}  // namespace
}  // namespace txisp::cli::testing
