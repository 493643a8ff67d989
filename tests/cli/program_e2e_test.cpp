// txisp program run as a user runs it, on simulated buses.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::ReadBytes;
using txisp::testing::ReadText;
using txisp::testing::TempDir;
using txisp::testing::WriteText;

// Each character goes through unsigned char before std::toupper, which keeps bytes above 0x7F out
// of the negative range that toupper does not accept; the expect-sha256 test uses it to show that
// an upper-case hash is also accepted.
std::string Upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Hashes the file's bytes exactly as stored on disk, so the expected value matches what the
// program reports in the production record and in its hash-mismatch message.
std::string FileSha256(const std::filesystem::path& file) {
    return platform::Sha256Hex(ReadBytes(file));
}

// In the order the keys were written.
std::vector<nlohmann::ordered_json> JsonLines(const std::filesystem::path& file) {
    // Reads one JSON value per line; a missing file leaves the stream failed, so the loop never
    // runs and the result is empty.
    std::vector<nlohmann::ordered_json> lines;
    std::ifstream in(file);
    // parse with allow_exceptions false turns a malformed line into a discarded value instead of
    // throwing, so a bad record line fails the later is_object() assertion rather than aborting
    // the test.
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::ordered_json::parse(line, nullptr, false));
    return lines;
}

// Millisecond UTC timestamp such as 2000-01-02T03:04:05.678Z, always 24 characters, which is why
// the log check reads 24-character prefixes; regex_match requires the whole string to match.
const std::regex kUtcTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");

class ProgramE2e : public ::testing::Test {
protected:
    // The trace logs and the settings unpacking stay in the test's folder.
    std::vector<std::string> Env(const std::filesystem::path& scenario) const {
        // SimEnv(scenario) is the first entry, so the run uses that scenario; XDG_STATE_HOME under
        // dir_ is what places the production record where Record() looks for it.
        return {SimEnv(scenario), "XDG_STATE_HOME=" + (dir_ / "state").string(),
                "TMPDIR=" + dir_.path().string()};
    }

    // Every call overwrites the same scenario.json, so a scenario path is only good until the next
    // Scenario call; callers finish one run before writing the next scenario.
    std::filesystem::path Scenario(const std::string& json) const {
        const std::filesystem::path file = dir_ / "scenario.json";
        WriteText(file, json);
        return file;
    }

    // --yes and --json are always passed, so no run waits for confirmation and stdout holds the
    // JSON document that ParseJson reads; extra flags are appended after these.
    ProcessResult Program(const std::filesystem::path& scenario, const std::string& chip,
                          const std::filesystem::path& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"program",     "--chip", chip,    "--file",
                                         file.string(), "--yes",  "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTxisp(args, Env(scenario));
    }

    std::filesystem::path Record() const {
        return dir_ / "state" / "txisp" / "simulated" / "production.jsonl";
    }
    // Returns 0 before the first successful run has created the record, so a count taken before
    // any run starts from zero.
    std::size_t RecordLines() const {
        return std::filesystem::exists(Record()) ? JsonLines(Record()).size() : 0;
    }

    // Each test gets its own fresh directory, so records and logs from one test never reach
    // another.
    TempDir dir_;
};

TEST_F(ProgramE2e, ProgramsOneDeviceOfEachKind) {
    struct Case {
        const char* Chip;
        const char* Firmware;
    };
    const Case cases[] = {
        {"TX5K3317", "firmware/TX5K3317.TX5"},
        {"TX64K36x", "firmware/TX64K36x.hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        const ProcessResult result =
            Program(Example(std::string("sim/") + c.Chip + ".json"), c.Chip, Example(c.Firmware));
        // ASSERT_EQ returns from the whole test, so a failure on the first chip skips the second
        // chip entirely.
        ASSERT_EQ(result.ExitCode, 0) << result;
        const nlohmann::json document = ParseJson(result);
        ASSERT_TRUE(document.is_object()) << result;
        EXPECT_EQ(document["result"], "success");
        ASSERT_EQ(document["devices"].size(), 1u);
        const nlohmann::json& device = document["devices"][0];
        EXPECT_EQ(device["device"], 1);
        EXPECT_EQ(device["result"], "success");
        EXPECT_FALSE(device["physical_path"].get<std::string>().empty());
        EXPECT_FALSE(device["trace"].empty());
        EXPECT_NE(result.Err.find("Program successfully"), std::string::npos) << result;
    }
}

// With --all, every device in the production-line scenario is programmed in one run and reported
// in order.
TEST_F(ProgramE2e, AllProgramsEveryDeviceOfAProductionLine) {
    const ProcessResult result = Program(Example("sim/production-line.json"), "TX5K3317",
                                         Example("firmware/TX5K3317.TX5"), {"--all"});
    ASSERT_EQ(result.ExitCode, 0) << result;
    const nlohmann::json document = ParseJson(result);
    ASSERT_EQ(document["devices"].size(), 3u) << result;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Devices are numbered from 1 in the order they appear, so index i must carry number i +
        // 1.
        EXPECT_EQ(document["devices"][i]["device"], i + 1);
        EXPECT_EQ(document["devices"][i]["result"], "success");
        paths.push_back(document["devices"][i]["location"]);
    }
    // Each device's trace is its own: no device shows another's lines.
    EXPECT_NE(document["devices"][0]["trace"], document["devices"][1]["trace"]);
    // Distinct locations show that each entry describes its own device rather than a repeated
    // copy.
    EXPECT_NE(paths[0], paths[1]);
}

// Without --all and with more than one device, no device is chosen: the exit code is 2, and the
// message names the option that would resolve it.
TEST_F(ProgramE2e, SeveralDevicesWithoutAChoiceAreAUsageError) {
    const ProcessResult result =
        Program(Example("sim/production-line.json"), "TX5K3317", Example("firmware/TX5K3317.TX5"));
    EXPECT_EQ(result.ExitCode, 2) << result;
    EXPECT_NE(result.Err.find("--all"), std::string::npos) << result;
}

// The scenario device holds the same image but fails verification under the wrong_checksum fault,
// so the run must end with exit code 1 and a failure reason and step.
TEST_F(ProgramE2e, AFailedVerifyFailsTheRun) {
    const std::filesystem::path scenario =
        Scenario(R"({"devices": [{"chip": "TX5K3317",
        "firmware": ")" +
                 Example("firmware/TX5K3317.TX5").string() +
                 R"(", "faults": {"wrong_checksum": "verify"}}]})");
    const ProcessResult result = Program(scenario, "TX5K3317", Example("firmware/TX5K3317.TX5"));
    ASSERT_EQ(result.ExitCode, 1) << result;
    const nlohmann::json document = ParseJson(result);
    EXPECT_EQ(document["result"], "failure");
    ASSERT_EQ(document["devices"].size(), 1u);
    const nlohmann::json& device = document["devices"][0];
    EXPECT_EQ(device["result"], "failure");
    EXPECT_FALSE(device["failure"].get<std::string>().empty()) << result;
    EXPECT_TRUE(device["failure_step"].is_string()) << result;
    EXPECT_NE(result.Err.find("Program fail"), std::string::npos) << result;
}

// A device whose boot loader enumerates under its own identity is followed
// to its new node, for as long as --reenumerate-timeout allows.
TEST_F(ProgramE2e, ReenumeratingDeviceHasTheTimeoutToComeBack) {
    // The device stays away for 600 ms while it re-enumerates.
    const std::filesystem::path scenario = Scenario(
        R"({"devices": [{"chip": "TX5K3317", "switch": "reenumerate", "reenumerate_delay_ms": 600}]})");
    // The default timeout outlasts the 600 ms; 0.2 is too short, so the version query after the
    // switch fails with exit code 1; values that are negative or not a number are rejected as
    // usage errors with code 2.
    const struct {
        const char* Name;
        std::vector<std::string> Extra;
        int ExitCode;
        const char* Mentions;
    } cases[] = {
        {"default", {}, 0, "Program successfully"},
        {"too short", {"--reenumerate-timeout", "0.2"}, 1, "Get Firmware Version (0x01) Failed!!"},
        {"negative", {"--reenumerate-timeout", "-1"}, 2, "--reenumerate-timeout"},
        {"no number", {"--reenumerate-timeout", "soon"}, 2, "--reenumerate-timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult result =
            Program(scenario, "TX5K3317", Example("firmware/TX5K3317.TX5"), c.Extra);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        EXPECT_NE(result.Err.find(c.Mentions), std::string::npos) << result;
    }
}

// An empty device list still produces a JSON document, with exit code 3 and the message shown for
// a missing HID device.
TEST_F(ProgramE2e, NoDeviceEndsWithExitThree) {
    const ProcessResult result =
        Program(Scenario(R"({"devices": []})"), "TX5K3317", Example("firmware/TX5K3317.TX5"));
    EXPECT_EQ(result.ExitCode, 3) << result;
    EXPECT_NE(result.Err.find("Can't Find USB HID Device!!"), std::string::npos) << result;
    EXPECT_EQ(ParseJson(result)["result"], "failure");
}

TEST_F(ProgramE2e, RefusesFirmwareFilesTheWindowWouldCarryOnWith) {
    // Holds only an Intel HEX end-of-file record, so the file parses but contains no data.
    WriteText(dir_ / "empty.hex", ":00000001FF\n");
    WriteText(dir_ / "firmware.txt", "not an image");
    struct Case {
        const char* Name;
        const char* Chip;
        std::filesystem::path File;
        const char* Message;
    };
    // Every refusal ends with exit code 5, and the message names the offending file or the TX5
    // header problem.
    const Case cases[] = {
        {"TX5 header names another chip", "TX5K3317", Example("firmware/TX5K3307.TX5"),
         "Not a valid TX5 file!!"},
        {"file missing", "TX5K3317", dir_ / "missing.TX5", "missing.TX5"},
        {"neither HEX nor BIN", "TX64K36x", dir_ / "firmware.txt", "firmware.txt"},
        {"HEX without data", "TX64K36x", dir_ / "empty.hex", "empty.hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case uses the TX5K3317 scenario, including the TX64K36x cases, because the file
        // itself is what is refused.
        const ProcessResult result = Program(Example("sim/TX5K3317.json"), c.Chip, c.File);
        EXPECT_EQ(result.ExitCode, 5) << result;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result;
        EXPECT_EQ(ParseJson(result)["exit_code"], 5) << result;
    }
}

// The hash is of the file as stored; the check refuses before any device
// is touched, and a malformed hash is a usage error.
TEST_F(ProgramE2e, ExpectSha256ProgramsOnlyTheFileWithThatHash) {
    const std::filesystem::path tx5 = Example("firmware/TX5K3317.TX5");
    const std::filesystem::path hex = Example("firmware/TX64K33x.hex");
    // A well-formed hash of a different file, valid in form but not matching either file under
    // test.
    const std::string other = FileSha256(Example("firmware/TX5K3307.TX5"));
    struct Case {
        const char* Name;
        const char* Chip;
        std::filesystem::path File;
        std::string Hash;
        int ExitCode;
    };
    // Upper-case hex is accepted; a hash of the wrong file exits with 5; any hash that is not
    // exactly 64 hex digits (63, 65, a non-hex 'g', or empty) is a usage error with code 2.
    const Case cases[] = {
        {"TX5, right hash", "TX5K3317", tx5, FileSha256(tx5), 0},
        {"HEX, right hash in upper case", "TX64K33x", hex, Upper(FileSha256(hex)), 0},
        {"TX5, another file's hash", "TX5K3317", tx5, other, 5},
        {"HEX, another file's hash", "TX64K33x", hex, other, 5},
        {"63 digits", "TX5K3317", tx5, FileSha256(tx5).substr(1), 2},
        {"65 digits", "TX5K3317", tx5, FileSha256(tx5) + "0", 2},
        {"not hex", "TX5K3317", tx5, "g" + FileSha256(tx5).substr(1), 2},
        {"empty", "TX5K3317", tx5, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t records = RecordLines();
        const ProcessResult result = Program(Example(std::string("sim/") + c.Chip + ".json"),
                                             c.Chip, c.File, {"--expect-sha256", c.Hash});
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        // Only a successful run appends a record line, so a refusal or usage error leaves the
        // count unchanged, showing that nothing was recorded.
        EXPECT_EQ(RecordLines(), records + (c.ExitCode == 0 ? 1 : 0)) << result;
        if (c.ExitCode == 5) {
            // The mismatch message must show both the expected hash and the file's real hash, and
            // must come before "Start program" is ever printed.
            EXPECT_NE(result.Err.find(c.Hash), std::string::npos) << result;
            EXPECT_NE(result.Err.find(FileSha256(c.File)), std::string::npos) << result;
            EXPECT_EQ(result.Err.find("Start program"), std::string::npos) << result;
        }
    }
}

// One line per device: every key, in the documented order, with its type;
// the failure keys filled only for a failed device.
TEST_F(ProgramE2e, ProductionRecordNamesStationPortAndFirmware) {
    const std::filesystem::path firmware = Example("firmware/TX5K3317.TX5");
    // The unit object is left unclosed on purpose: the good run closes it with "}", while the bad
    // run first appends a faults member.
    const std::string unit = R"({"chip": "TX5K3317", "interfaces": [{"physical_path":
        "usb-0000:00:14.0-7/input0", "serial": "SN-7"}])";
    const ProcessResult good = Program(Scenario(R"({"devices": [)" + unit + "}]}"), "TX5K3317",
                                       firmware, {"--station", "Line A"});
    ASSERT_EQ(good.ExitCode, 0) << good;
    const ProcessResult bad = Program(
        Scenario(R"({"devices": [)" + unit + R"(, "faults": {"wrong_checksum": "verify"}}]})"),
        "TX5K3317", firmware);
    ASSERT_EQ(bad.ExitCode, 1) << bad;

    const std::vector<nlohmann::ordered_json> lines = JsonLines(Record());
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> keys = {
        "time",          "host",          "station",         "txisp_version",  "device",
        "device_path",   "port",          "location",        "usb_serial",     "chip",
        "family",        "firmware_file", "firmware_sha256", "device_version", "image_checksum",
        "rolling_value", "result",        "failure",         "failure_step",   "failure_block",
        "failure_errno", "duration_ms",   "trace_log"};
    // The buffer starts zeroed and gethostname receives one byte less than its size, so the name
    // stays NUL-terminated even if it is truncated.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const nlohmann::ordered_json& line = lines[i];
        ASSERT_TRUE(line.is_object());
        std::vector<std::string> order;
        // ordered_json keeps keys in file order, so this compares the written order as well as the
        // key set.
        for (const auto& item : line.items())
            order.push_back(item.key());
        EXPECT_EQ(order, keys);
        EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), kUtcTime)) << line;
        EXPECT_EQ(line["host"], host);
        EXPECT_FALSE(line["txisp_version"].get<std::string>().empty());
        EXPECT_EQ(line["device"], 1);
        // The port is the physical path without its "/input0" part; the location joins the full
        // physical path and the serial with a space.
        EXPECT_EQ(line["port"], "usb-0000:00:14.0-7");
        EXPECT_EQ(line["usb_serial"], "SN-7");
        EXPECT_EQ(line["location"], "usb-0000:00:14.0-7/input0 SN-7");
        EXPECT_EQ(line["chip"], "TX5K3317");
        EXPECT_TRUE(line["family"].is_number_integer());
        // The record stores the firmware path made absolute, not as it was passed on the command
        // line.
        EXPECT_EQ(line["firmware_file"], std::filesystem::absolute(firmware).string());
        EXPECT_EQ(line["firmware_sha256"], FileSha256(firmware));
        EXPECT_TRUE(line["duration_ms"].is_number_integer());
        EXPECT_GT(line["duration_ms"].get<std::int64_t>(), 0);
        EXPECT_TRUE(line["trace_log"].is_string());
    }
    EXPECT_EQ(lines[0]["station"], "Line A");
    // With no --station given, the station falls back to the host name.
    EXPECT_EQ(lines[1]["station"], host) << "the host name when no station is named";
    EXPECT_EQ(lines[0]["result"], "success");
    for (const char* key : {"failure", "failure_step", "failure_block", "failure_errno"})
        EXPECT_TRUE(lines[0][key].is_null()) << key;
    EXPECT_EQ(lines[1]["result"], "failure");
    EXPECT_TRUE(lines[1]["failure"].is_string());
    EXPECT_TRUE(lines[1]["failure_step"].is_string());

    // The --json document's device says what its record says, under the
    // same names.
    const ProcessResult* runs[] = {&good, &bad};
    // Each run's JSON device must agree with its record line on these keys, including the null
    // failure fields of the good run.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json document = ParseJson(*runs[i]);
        ASSERT_EQ(document["devices"].size(), 1u) << *runs[i];
        const nlohmann::json& device = document["devices"][0];
        for (const char* key :
             {"device", "device_path", "port", "location", "usb_serial", "firmware_sha256",
              "device_version", "rolling_value", "result", "failure", "failure_step",
              "failure_block", "failure_errno", "duration_ms"}) {
            EXPECT_EQ(device[key], lines[i][key]) << key;
        }
    }
}

// The password never reaches a log, the trace or the terminal, neither as
// the typed digits nor as the bytes of the password request; the log's lines
// carry the UTC time, and a new log is the user's alone.
TEST_F(ProgramE2e, LogsCarryTimesAndNoPassword) {
    // The password comes from a config file rather than the command line, and the simulated device
    // requires the same password.
    const std::filesystem::path config = dir_ / "station.conf";
    WriteText(config, "--password 13572468\n");
    const std::filesystem::path log = dir_ / "txisp.log";
    const ProcessResult result =
        Program(Scenario(R"({"devices": [{"chip": "TX5K3317", "password": "13572468"}]})"),
                "TX5K3317", Example("firmware/TX5K3317.TX5"),
                {"-vvv", "--log", log.string(), "--config", config.string()});
    ASSERT_EQ(result.ExitCode, 0) << result;

    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // A log created by the run gets mode 0600, readable only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string logged = ReadText(log);
    std::size_t lines = 0;
    // Each line is visited by jumping past the next newline, and each must start with a
    // 24-character UTC timestamp.
    for (std::size_t at = 0; at < logged.size(); at = logged.find('\n', at) + 1) {
        ++lines;
        EXPECT_TRUE(std::regex_match(logged.substr(at, 24), kUtcTime))
            << logged.substr(at, logged.find('\n', at) - at);
    }
    // More than ten lines shows the verbose log really covered the run.
    EXPECT_GT(lines, 10u);
    // The password request went out, masked.
    EXPECT_NE(logged.find("02 AA 55 00 ** ** ** **"), std::string::npos) << logged;

    // Gathers the log, stderr, stdout and every file under the state folder (the trace logs and
    // the production record) into one string to search for the secret.
    std::string everything = logged + result.Err + result.Out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "state")) {
        if (entry.is_regular_file()) everything += ReadText(entry.path());
    }
    // The digits as typed, and as the request's bytes in a hex dump.
    for (const char* secret : {"13572468", "13 57 24 68"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;

    // An existing log keeps the mode its owner gave it.
    const std::filesystem::path shared = dir_ / "shared.log";
    // The pre-existing log starts empty with mode 0640, so the check below can tell whether the
    // run changed the mode.
    WriteText(shared, "");
    ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
    // An image command run without the test's Env; --log comes before the subcommand.
    ASSERT_EQ(RunTxisp({"--log", shared.string(), "image",
                        Example("firmware/TX5K3317.TX5").string(), "--chip", "TX5K3317"})
                  .ExitCode,
              0);
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    // The mode is unchanged while the log has gained content, so the run wrote to the file without
    // resetting its permissions.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_FALSE(ReadText(shared).empty());
}

}  // namespace
}  // namespace txisp::cli::testing
