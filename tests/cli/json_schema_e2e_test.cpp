// Every --json document of every command, read the way a script reads it:
// the same envelope first, and a key that names the same thing in two
// commands has the same type and form in both, nested objects included.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::TempDir;
using txisp::testing::WriteText;

using Check = std::function<bool(const nlohmann::json&)>;

Check Matches(const char* pattern) {
    // The regex is compiled once and captured. regex_match must cover the whole string, and
    // non-string values fail.
    return [re = std::regex(pattern)](const nlohmann::json& value) {
        return value.is_string() && std::regex_match(value.get<std::string>(), re);
    };
}

Check OrNull(Check check) {
    // Null passes, and any other value goes to the wrapped check.
    return [check](const nlohmann::json& value) { return value.is_null() || check(value); };
}

const Check kString = [](const nlohmann::json& value) { return value.is_string(); };
const Check kInteger = [](const nlohmann::json& value) { return value.is_number_integer(); };
// Exactly four upper-case hex digits with no 0x prefix, so "5e3a" or "0x5E3A" fails.
const Check kHex16 = Matches("[0-9A-F]{4}");
// Four two-digit upper-case hex bytes separated by single spaces, or null.
const Check kVersionBytes = OrNull(Matches("[0-9A-F]{2}( [0-9A-F]{2}){3}"));
// Lower-case only, unlike kHex16. An upper-case digest fails.
const Check kSha256 = Matches("[0-9a-f]{64}");

// Wherever one of these keys appears, at any depth, its value passes.
const std::map<std::string, Check>& SharedKeys() {
    // Built once, on the first call. device and unit are 1-based, so 0 fails. schema_version must
    // be exactly 1.
    static const std::map<std::string, Check> keys = {
        {"schema_version", [](const nlohmann::json& v) { return v == 1; }},
        {"simulated", [](const nlohmann::json& v) { return v.is_boolean(); }},
        {"result", Matches("success|failure")},
        {"exit_code", kInteger},
        {"error", kString},
        {"vid", kHex16},
        {"pid", kHex16},
        {"version", kHex16},
        {"image_checksum", Matches("0x[0-9A-F]{4}")},
        {"device_version", kVersionBytes},
        {"version_bytes", kVersionBytes},
        {"device", [](const nlohmann::json& v) { return v.is_number_integer() && v >= 1; }},
        {"unit", [](const nlohmann::json& v) { return v.is_number_integer() && v >= 1; }},
        {"device_path", kString},
        {"physical_path", kString},
        {"location", kString},
        {"port", OrNull(kString)},
        {"usb_serial", OrNull(kString)},
        {"chip", kString},
        {"family", OrNull(kInteger)},
        {"firmware_file", kString},
        {"firmware_sha256", OrNull(kSha256)},
        {"file_sha256", kSha256},
        {"image_sha256", kSha256},
        {"duration_ms", kInteger},
        {"rolling_value", OrNull(kString)},
        {"failure", OrNull(kString)},
        {"failure_step", OrNull(kString)},
        {"failure_block", OrNull(kInteger)},
        {"failure_errno", OrNull(kInteger)},
        {"trace_log", OrNull(kString)},
    };
    // Callers look up keys here by name at every depth, so one map serves all commands.
    return keys;
}

// The names used before the schema had a version; none may come back.
const char* const kRetiredKeys[] = {"path",          "serial",     "number",   "vid_text",
                                    "pid_text",      "rev_text",   "checksum", "checksum_text",
                                    "first_failure", "elapsed_ms", "sha256"};

void CheckKeys(const nlohmann::json& value, const std::string& where) {
    // Array elements are checked in turn, with their index in the path, for example "$.units[0]".
    // Scalars below this point return at once.
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            CheckKeys(value[i], where + "[" + std::to_string(i) + "]");
        return;
    }
    if (!value.is_object()) return;
    // Each key is first checked against the shared map if it is in it, then against every retired
    // name. Then its value is walked, so nested objects and arrays get the same rules.
    for (const auto& [key, item] : value.items()) {
        const auto shared = SharedKeys().find(key);
        if (shared != SharedKeys().end()) {
            EXPECT_TRUE(shared->second(item)) << where << "." << key << " = " << item.dump();
        }
        for (const char* retired : kRetiredKeys) {
            EXPECT_NE(key, retired) << where;
        }
        CheckKeys(item, where + "." + key);
    }
}

// The envelope, then the shared keys throughout.
void CheckDocument(const nlohmann::json& document, const nlohmann::json& command, bool simulated) {
    // An ASSERT in this void helper returns only from the helper. The test is marked failed and
    // the caller's loop goes on to the next case.
    ASSERT_TRUE(document.is_object()) << document;
    for (const char* key : {"schema_version", "command", "simulated"})
        ASSERT_TRUE(document.contains(key)) << key << " in " << document;
    // Key order is checked separately, by the starts_with test on the raw output.
    EXPECT_EQ(document["command"], command);
    EXPECT_EQ(document["simulated"], simulated);
    // "$" is the root in the paths shown in failure messages.
    CheckKeys(document, "$");
}

class JsonSchemaE2e : public ::testing::Test {
protected:
    JsonSchemaE2e() {
        // The counters live beside the program: a copy of its own keeps
        // them in the test's folder.
        std::filesystem::copy_file(TxispProgram(), program_);
        // A scenario with no devices, used by the cases that expect "nothing found" or that fail
        // before a device is needed.
        WriteText(empty_, R"({"devices": []})");
    }

    std::vector<std::string> Env(const std::filesystem::path& scenario) const {
        // XDG_STATE_HOME and TMPDIR point into the test's folder, so state and temporary files
        // stay there. SOURCE_DATE_EPOCH=86400 fixes the clock at one day after the epoch.
        return {SimEnv(scenario), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                "TMPDIR=" + dir_.path().string(), "SOURCE_DATE_EPOCH=86400"};
    }

    TempDir dir_;
    // Members are initialised in declaration order. dir_ comes first, so these two paths can be
    // built from it.
    const std::filesystem::path program_ = dir_ / "txisp";
    const std::filesystem::path empty_ = dir_ / "empty.json";
};

TEST_F(JsonSchemaE2e, EveryCommandsDocumentHasTheSameEnvelopeAndKeyTypes) {
    const std::string tx5 = Example("firmware/TX5K3317.TX5").string();
    const std::filesystem::path line = Example("sim/production-line.json");
    const std::filesystem::path tx5_bus = Example("sim/TX5K3317.json");
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::filesystem::path Scenario;  // empty: TXISP_SIM not set
        int ExitCode;
        // A json value, so the no-command usage case can expect a null "command".
        nlohmann::json Command;
    };
    // Exit codes in this table are 0 for success, 2 for usage errors (including a scenario that
    // cannot be loaded), 3 for nothing found and 5 for refused firmware. A watch started with bad
    // options still reports itself as "watch".
    const Case cases[] = {
        {"list", {"list", "--json"}, line, 0, "list"},
        {"list, nothing found", {"list", "--json"}, empty_, 3, "list"},
        {"info", {"info", "--json"}, tx5_bus, 0, "info"},
        {"info, nothing found", {"info", "--json"}, empty_, 3, "info"},
        {"image", {"image", tx5, "--chip", "TX5K3317", "--json"}, {}, 0, "image"},
        {"image, simulated", {"image", tx5, "--chip", "TX5K3317", "--json"}, tx5_bus, 0, "image"},
        {"image, refused", {"image", tx5, "--chip", "TX64K39x", "--json"}, {}, 5, "image"},
        {"pack",
         {"pack", "--program", program_.string(), "-o", (dir_ / "tool").string(), "--chip",
          "TX5K3317", "--firmware", tx5, "--json"},
         {},
         0,
         "pack"},
        {"program",
         {"program", "--chip", "TX5K3317", "--file", tx5, "--yes", "--json"},
         tx5_bus,
         0,
         "program"},
        {"program, nothing found",
         {"program", "--chip", "TX5K3317", "--file", tx5, "--yes", "--json"},
         empty_,
         3,
         "program"},
        {"usage", {"list", "--vid", "XYZ", "--json"}, empty_, 2, "list"},
        {"usage, watch",
         {"program", "--watch", "--all", "--chip", "TX5K3317", "--file", tx5, "--json"},
         empty_,
         2,
         "watch"},
        {"usage, no command", {"--json"}, {}, 2, nullptr},
        {"scenario that cannot be loaded", {"info", "--json"}, dir_ / "missing.json", 2, "info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::string> env =
            c.Scenario.empty() ? std::vector<std::string>{} : Env(c.Scenario);
        const ProcessResult result = RunProgram(program_, c.Args, env);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        // A watch prints JSON Lines; every other command one document.
        const bool watch = c.Command == "watch";
        const nlohmann::json document = watch ? LastJsonLine(result) : ParseJson(result);
        ASSERT_FALSE(document.is_discarded()) << result;
        CheckDocument(document, c.Command, !c.Scenario.empty());
        // Compares the raw bytes. Single documents are indented by two spaces and watch lines are
        // compact, and both must begin with schema_version and then command.
        EXPECT_TRUE(result.Out.starts_with(watch ? R"({"schema_version":1,"command":)"
                                                 : "{\n  \"schema_version\": 1,\n  \"command\":"))
            << result.Out;
        EXPECT_EQ(document["exit_code"], c.ExitCode);
        EXPECT_EQ(document["result"], c.ExitCode == 0 ? "success" : "failure");
        // "error" appears exactly when the command failed.
        EXPECT_EQ(document.contains("error"), c.ExitCode != 0) << result;
    }
}

// A watch's lines: one per unit as it ends, then the summary; each a whole
// document on one line.
TEST_F(JsonSchemaE2e, EveryLineOfAWatchIsADocumentOfItsOwn) {
    const std::filesystem::path scenario = dir_ / "unit.json";
    // One TX64K33x device with a single interface whose serial is U1. An erase time of 0 lets the
    // unit finish at once.
    WriteText(scenario, R"({"devices": [{"chip": "TX64K33x", "erase_ms": 0,
        "interfaces": [{"physical_path": "port-1/input0", "serial": "U1"}]}]})");
    RunningProgram watch(program_,
                         {"program", "--watch", "--chip", "TX64K33x", "--file",
                          Example("firmware/TX64K33x.hex").string(), "--json"},
                         Env(scenario));
    // The unit's line must be out before the signal. Otherwise the watch could end before any unit
    // finishes, and the count of two lines would fail.
    ASSERT_TRUE(watch.WaitForOutLines(1)) << watch.Err();
    // The test expects SIGTERM to end the watch with exit code 0 and a summary line.
    watch.Signal(SIGTERM);
    const ProcessResult result = watch.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result;
    const std::vector<nlohmann::json> lines = ParseJsonLines(result.Out);
    ASSERT_EQ(lines.size(), 2u) << result;
    const char* const events[] = {"unit", "summary"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(lines[i].is_discarded()) << result;
        CheckDocument(lines[i], "watch", true);
        EXPECT_EQ(lines[i]["event"], events[i]);
    }
    // The unit line carries the device's serial and a null failure.
    EXPECT_EQ(lines[0]["usb_serial"], "U1");
    EXPECT_EQ(lines[0]["result"], "success");
    EXPECT_TRUE(lines[0]["failure"].is_null());
    // The summary repeats each unit under "units".
    EXPECT_EQ(lines[1]["units"][0]["usb_serial"], "U1");
}

}  // namespace
}  // namespace txisp::cli::testing
