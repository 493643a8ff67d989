// What a run leaves behind for later: a trace log per run and a line per
// device in the production record.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "engine/production_record.h"
#include "engine/trace_log_file.h"
#include "engine_harness.h"
#include "firmware/checksums.h"

namespace txisp::engine::testing {
namespace {

// Reads a text file into lines without their newline characters. A file that cannot be opened
// gives an empty list, which the size checks then catch.
std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RunRecordsTest : public EngineTest {
protected:
    // Three devices of the production-line kind; the second refuses the
    // password.
    RunReport RunLine() {
        for (int i = 0; i < 3; ++i) {
            sim::SimDeviceConfig config = ExampleDevice("TX5K3317");
            // Each device gets one interface with a serial number, so each record's location ends
            // in that serial, for example LINE-2 for the second device.
            config.Interfaces = {sim::SimInterface{}};
            config.Interfaces[0].Serial = "LINE-" + std::to_string(i + 1);
            config.Faults.WrongPassword = i == 1;
            Plug(config);
            LoadFirmware(config, 0);
        }
        Find(0);
        RunParams params = Params(0, 0b111);
        params.ChipName = "TX5K3317";
        return Run(params);
    }
};

TEST_F(RunRecordsTest, EachDeviceGetsAProductionRecordLine) {
    const RunReport report = RunLine();
    const std::vector<std::string> lines = Lines(state_ / "production.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    // The expected checksum is the byte sum of the image's first 0x4000 bytes, written as 0x plus
    // four upper-case hex digits. That is seven characters plus the terminator, which fills text
    // exactly.
    const std::string checksum = [&] {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X",
                      firmware::ByteSum16(std::span(image_.Tx5ImageBuffer).first(0x4000)));
        return std::string(text);
    }();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto line = nlohmann::json::parse(lines[static_cast<std::size_t>(i)]);
        // Devices are numbered from 1 in the record, while the report's Devices list is indexed
        // from 0.
        EXPECT_EQ(line["device"], i + 1);
        EXPECT_EQ(line["location"],
                  "sim-usb-" + std::to_string(i + 1) + "/input0 LINE-" + std::to_string(i + 1));
        EXPECT_EQ(line["device_path"],
                  report.Devices[static_cast<std::size_t>(i)].Device.DevicePath);
        EXPECT_EQ(line["chip"], "TX5K3317");
        EXPECT_EQ(line["family"], 0);
        EXPECT_EQ(line["device_version"], "00 01 00 00");
        EXPECT_EQ(line["image_checksum"], checksum);
        // RunLine gives no rolling plan, so the field is present but null.
        EXPECT_TRUE(line["rolling_value"].is_null());
        EXPECT_EQ(line["trace_log"], report.TraceLog->string());
        // The time is UTC in ISO 8601 form with milliseconds, marked by the trailing Z.
        EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
        if (i == 1) {
            EXPECT_EQ(line["result"], "failure");
            EXPECT_EQ(line["failure"], "Command Response :Compare ISP Password (0x02) Failed!!");
            EXPECT_EQ(line["failure_step"], "password");
        } else {
            EXPECT_EQ(line["result"], "success");
            EXPECT_TRUE(line["failure"].is_null());
            EXPECT_TRUE(line["failure_step"].is_null());
        }
        // A refused password involves no data block and no failed transfer.
        EXPECT_TRUE(line["failure_block"].is_null());
        EXPECT_TRUE(line["failure_errno"].is_null());
    }
    // Appended, never rewritten.
    RunLine();
    // The second RunLine adds three more records to the same file, so 3 lines become 6.
    EXPECT_EQ(Lines(state_ / "production.jsonl").size(), 6u);
}

TEST_F(RunRecordsTest, TraceLogHoldsTheRunsTraceTimeStamped) {
    const RunReport report = RunLine();
    ASSERT_TRUE(report.TraceLog);
    EXPECT_EQ(report.TraceLog->parent_path(), state_ / "logs");
    const std::vector<std::string> lines = Lines(*report.TraceLog);
    // Each line starts with a date and a time to the millisecond, then two spaces, then the trace
    // text.
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  .+)");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    // Matching by the line's end skips the time stamp, which differs from run to run.
    const auto has = [&](std::string_view text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.ends_with(text); });
    };
    // The device header is zero-padded, so the second device shows as No. 002.
    EXPECT_TRUE(has("  ----VID: 5E3A  PID: 3442-----  No. 002"));
    EXPECT_TRUE(has("  Command Response :Compare ISP Password (0x02) Failed!!"));
    EXPECT_TRUE(has("  Data Verify OK!!"));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex(R"(  Total Time = \d+\.\d sec$)")));
}

// --- Where a device failed, for later ------------------------------------------

using FaultInjectingBackend = txisp::testing::FaultInjectingBackend;

struct ContextCase {
    const char* Name;
    const char* Chip;
    // Arranges the fault: on the device, or on the way to it (the tap).
    std::function<void(sim::SimDeviceConfig&, FaultInjectingBackend&)> Fault;
    std::string Trace;  // the failure's trace text
    std::string Step;
    // Index of the data block being sent when the failure happened; it is unset when no block was
    // involved.
    std::optional<int> Block;
    // The errno of the failed transfer; it is unset when every transfer went through.
    std::optional<int> SystemError;
    // The log file's line after the trace text.
    std::string ContextLine;
    // Whether the Error box about returning to boot mode must have been shown.
    bool BoxShown = false;
};

void PrintTo(const ContextCase& c, std::ostream* out) {
    *out << c.Name;
}

class FailureContext : public RunRecordsTest, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(FailureContext, ReachesTheOutcomeTheRecordAndTheTraceLog) {
    const ContextCase& c = GetParam();
    sim::SimDeviceConfig config = ExampleDevice(c.Chip);
    // The fault is arranged before Plug, so settings written into config reach the simulated
    // device. Faults on tap_ act on the transfers between the engine and the bus.
    c.Fault(config, tap_);
    Plug(config);
    const firmware::ChipFamily family = firmware::FindChipFamily(c.Chip, firmware::kNoFamily);
    LoadFirmware(config, family);
    Find(family);
    const RunReport report = Run(Params(family));

    ASSERT_EQ(report.Devices.size(), 1u);
    const std::optional<DeviceFailure>& failure = report.Devices[0].Failure;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Text, c.Trace);
    EXPECT_EQ(FailureStepName(failure->Step), c.Step);
    EXPECT_EQ(failure->Block, c.Block);
    EXPECT_EQ(failure->SystemError, c.SystemError);

    const std::vector<std::string> records = Lines(state_ / "production.jsonl");
    ASSERT_EQ(records.size(), 1u);
    const auto record = nlohmann::json::parse(records[0]);
    EXPECT_EQ(record["failure"], c.Trace);
    EXPECT_EQ(record["failure_step"], c.Step);
    // A missing block or errno is expected as JSON null in the record.
    EXPECT_EQ(record["failure_block"], c.Block ? nlohmann::json(*c.Block) : nlohmann::json());
    EXPECT_EQ(record["failure_errno"],
              c.SystemError ? nlohmann::json(*c.SystemError) : nlohmann::json());

    // The trace text stays as it is, with the context on a line of its own
    // right after it.
    ASSERT_TRUE(report.TraceLog);
    const std::vector<std::string> log = Lines(*report.TraceLog);
    // The trace line is found by its suffix, two spaces and the trace text, because the time stamp
    // in front of it varies.
    const auto traced = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.ends_with("  " + c.Trace);
    });
    ASSERT_NE(traced, log.end());
    // The context line must follow directly, so a trace text on the log's last line fails here
    // rather than reading past the end.
    ASSERT_NE(traced + 1, log.end());
    EXPECT_TRUE(traced[1].ends_with("  " + c.ContextLine)) << traced[1];
    // Only the log file and the diagnostic trace get it, not the observer.
    EXPECT_FALSE(observer_.HasTrace(c.ContextLine));

    // Only a case that sets BoxShown expects this single message box; every other case expects no
    // prompt at all.
    const std::vector<txisp::testing::Prompt> boxes = {
        txisp::testing::Message("Error", "Return Boot Mode Failed!!")};
    EXPECT_EQ(prompts_.prompts(), c.BoxShown ? boxes : std::vector<txisp::testing::Prompt>{});
}

// Transfers are counted from 1 in each direction. In the first TX5K3317 case the boot request is
// send 1 and the data blocks start at send 10, so send 10 + 37 = 47 carries data block 37, the
// block the record then names.
constexpr auto kSend = FaultInjectingBackend::Direction::Send;
constexpr auto kReceive = FaultInjectingBackend::Direction::Receive;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Failures, FailureContext, ::testing::Values(
    // Sends: boot, 01, 02, 09, 09, 03, 04, 06, 05, then the blocks from 10.
    ContextCase{"Tx5SendFailsInTheProgramPhase", "TX5K3317",
        [](auto&, auto& tap) { tap.FailTransfer(kSend, 10 + 37, ETIMEDOUT); },
        "Program Failed!!", "program", 37, ETIMEDOUT,
        "device 1 at sim-usb-1/input0: failed in step program, data block 37 of 2046, "
        "system error 110 (Connection timed out)"},
    // Sends: boot, 01, 05, then the blocks from 4.
    ContextCase{"Tx64SendFailsInTheProgramPhase", "TX64K39x",
        [](auto&, auto& tap) { tap.FailTransfer(kSend, 4 + 5, EIO); },
        "Program Failed!!", "program", 5, EIO,
        "device 1 at sim-usb-1/input0: failed in step program, data block 5 of 480, "
        "system error 5 (Input/output error)"},
    // The box is still raised, and the errno is kept beside it.
    ContextCase{"BootModeSwitchRefused", "TX5K3317",
        [](auto&, auto& tap) { tap.FailTransfer(kSend, 1, ENODEV); },
        "Failed to return Kernel Mode!!", "boot_mode_switch", std::nullopt, ENODEV,
        "device 1 at sim-usb-1/input0: failed in step boot_mode_switch, "
        "system error 19 (No such device)", true},
    ContextCase{"ReplyNotRead", "TX5K3317",
        [](auto&, auto& tap) { tap.FailTransfer(kReceive, 1, EPROTO); },
        "Command In :Get Firmware Version (0x01) Failed!!", "version_read", std::nullopt, EPROTO,
        "device 1 at sim-usb-1/input0: failed in step version_read, "
        "system error 71 (Protocol error)"},
    // Every transfer went through: nothing but the step to tell.
    ContextCase{"VerifyMismatch", "TX5K3307B",
        [](auto& d, auto&) { d.Faults.WrongChecksum = sim::ChecksumFault::Verify; },
        "Data Verify Failed!!", "verify", std::nullopt, std::nullopt,
        "device 1 at sim-usb-1/input0: failed in step verify"}),
    [](const auto& param) { return std::string(param.param.Name); });
// clang-format on

TEST_F(RunRecordsTest, OnlyTheNewestFiftyTraceLogsAreKept) {
    const auto logs = state_ / "logs";
    std::filesystem::create_directories(logs);
    for (int i = 0; i < 55; ++i) {
        char name[40];
        // These names use a date far in the past, so each one sorts before the log that the run
        // writes.
        std::snprintf(name, sizeof name, "run-20000101-000000-%03d.log", i);
        txisp::testing::WriteText(logs / name, "old\n");
    }
    txisp::testing::WriteText(logs / "notes.txt", "kept\n");
    const RunReport report = RunLine();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Worked: 55 old logs plus the new one make 56, so the oldest six, 000 to 005, are removed.
    // That leaves 49 old logs, the new one and notes.txt, 51 names in all. notes.txt sorts first
    // because n comes before r, and the new log sorts last.
    EXPECT_EQ(names.size(), 51u);
    EXPECT_EQ(names.front(), "notes.txt");
    EXPECT_EQ(names[1], "run-20000101-000000-006.log");
    EXPECT_EQ(names.back(), report.TraceLog->filename().string());
}

TEST_F(RunRecordsTest, RunSucceedsWhereNothingCanBeWritten) {
    // A file where the state folder should be.
    const auto blocked = state_ / "not-a-folder";
    // An empty regular file sits at the path where the run would create its folders, so nothing
    // can be written beneath it.
    txisp::testing::WriteText(blocked, "");
    PlugExample("TX5K3317");
    RunDependencies deps = Deps();
    const RunReport report = ProgramWorker(
        Params(0), {deps.Table, deps.Clock, deps.Image, deps.Observer, deps.Prompts, blocked});
    EXPECT_EQ(report.Result, kRunSucceeded);
    EXPECT_FALSE(report.TraceLog);
}

// Two files opened one right after the other in the same folder, possibly in the same millisecond,
// must still get different paths.
TEST(TraceLogFileTest, RunsStartedTogetherGetAFileEach) {
    txisp::testing::TempDir state;
    TraceLogFile first;
    TraceLogFile second;
    ASSERT_TRUE(first.Open(state.path()).ok());
    ASSERT_TRUE(second.Open(state.path()).ok());
    ASSERT_TRUE(first.Path() && second.Path());
    EXPECT_NE(*first.Path(), *second.Path());
    // The later one sorts later, suffix or not.
    EXPECT_LT(first.Path()->filename(), second.Path()->filename());
}

TEST(TraceLogFileNameTest, SortsByTime) {
    using namespace std::chrono;
    const auto t = system_clock::now();
    const std::string a = TraceLogFileName(t);
    const std::string b = TraceLogFileName(t + milliseconds(7));
    // Thirty hours later falls on another day, so the date field decides the order there.
    const std::string c = TraceLogFileName(t + hours(30));
    // Fixed-width, zero-padded date, time and millisecond fields make plain string order match
    // time order.
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(run-\d{8}-\d{6}-\d{3}\.log)"))) << a;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

}  // namespace
}  // namespace txisp::engine::testing
