// The command line against a real database: store migrate, a program run
// that meets a store it cannot use (exit 6, nothing programmed or written,
// no password shown), which source names the store, and report.

#include <gtest/gtest.h>

#include "cli/txisp_runner.h"
#include "store_fixture.h"

namespace txisp::testing {
namespace {

using cli::testing::Example;
using cli::testing::ParseJson;
using cli::testing::ProcessResult;
using cli::testing::RunTxisp;

constexpr const char* kSecret = "s3cr3t-w0rd";

class CommandLineTest : public StoreTest {
protected:
    // One simulated run of a TX5 device with `args` added; state in the
    // test's folder.
    ProcessResult Program(std::vector<std::string> args, std::vector<std::string> env = {},
                          std::filesystem::path firmware = Example("firmware/TX5K3317.TX5")) {
        std::vector<std::string> all = {"program",         "--chip", "TX5K3317", "--file",
                                        firmware.string(), "--yes",  "--json"};
        all.insert(all.end(), args.begin(), args.end());
        env.push_back("TXISP_SIM=" + Example("sim/TX5K3317.json").string());
        env.push_back("XDG_STATE_HOME=" + (dir_ / "state").string());
        return RunTxisp(all, env);
    }
    std::string Unreachable(const std::string& name) const {
        return "postgresql://station@/" + name + "?host=" + (dir_ / "no-server").string();
    }
    // Whether a run left anything in the state folder: records, logs, spool.
    bool StateWritten() const {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(dir_ / "state", error)) {
            if (entry.is_regular_file()) return true;
        }
        return false;
    }
};

TEST_F(CommandLineTest, MigrateMakesTheSchemaOnceAndLeavesANewerOneAlone) {
    Result<std::string> fresh = server_->CreateDatabase("fresh");
    ASSERT_TRUE(fresh);
    const std::string uri = server_->Uri(*fresh);
    const ProcessResult first = RunTxisp({"store", "migrate", "--store", uri, "--json"});
    ASSERT_EQ(first.ExitCode, 0) << first;
    EXPECT_EQ(ParseJson(first)["schema_version_before"], 0);
    EXPECT_EQ(ParseJson(first)["schema_version"], store::ToolSchemaVersion());
    const ProcessResult again = RunTxisp({"store", "migrate", "--store", uri, "--json"});
    ASSERT_EQ(again.ExitCode, 0) << again;
    EXPECT_EQ(ParseJson(again)["schema_version_before"], store::ToolSchemaVersion());

    ASSERT_TRUE(server_->Execute(*fresh, "INSERT INTO txisp.schema_version VALUES (9999, 'x')"));
    const ProcessResult newer = RunTxisp({"store", "migrate", "--store", uri});
    EXPECT_EQ(newer.ExitCode, 6) << newer;
    EXPECT_NE(newer.Err.find("newer"), std::string::npos) << newer;
}

TEST_F(CommandLineTest, AStoreThatCannotBeUsedEndsTheRunWithSixBeforeAnyDevice) {
    Result<std::string> unmigrated = server_->CreateDatabase("unmigrated");
    ASSERT_TRUE(unmigrated);
    Result<std::string> newer = server_->CreateDatabase("newer");
    ASSERT_TRUE(newer);
    {
        auto connection =
            store::PgConnection::Open(*store::StoreAddress::Parse(server_->Uri(*newer)));
        ASSERT_TRUE(store::Migrate(*std::get<0>(connection)));
    }
    ASSERT_TRUE(server_->Execute(*newer, "INSERT INTO txisp.schema_version VALUES (9999, 'x')"));
    struct Case {
        const char* Name;
        std::string Store;
        const char* Says;
    };
    const Case cases[] = {
        {"malformed", "postgresql://station:" + std::string(kSecret) + "@[::1/txisp",
         "does not parse"},
        {"wrong password", server_->Uri(database_, kPasswordRole, kSecret),
         "password authentication failed"},
        {"unreachable", Unreachable("txisp"), "cannot be reached"},
        {"no schema", server_->Uri(*unmigrated), "txisp store migrate"},
        {"newer schema", server_->Uri(*newer), "version 9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::filesystem::path log = dir_ / "txisp.log";
        const ProcessResult result = Program({"--store", c.Store, "--log", log.string()});
        EXPECT_EQ(result.ExitCode, 6) << result;
        // The log keeps the command line, the address's password masked.
        const std::string logged = ReadText(log);
        EXPECT_NE(logged.find("--store"), std::string::npos) << logged;
        EXPECT_EQ(logged.find(kSecret), std::string::npos) << logged;
        EXPECT_NE(result.Err.find(c.Says), std::string::npos) << result;
        EXPECT_EQ(ParseJson(result)["exit_code"], 6);
        EXPECT_EQ(result.Err.find(kSecret), std::string::npos) << result;
        EXPECT_EQ(result.Out.find(kSecret), std::string::npos) << result;
        EXPECT_FALSE(StateWritten());
    }
}

TEST_F(CommandLineTest, TheCommandLineThenTheEnvironmentThenTheOptionsFileNameTheStore) {
    const std::string good = Uri();
    const std::filesystem::path config = dir_ / "line1.conf";
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        std::string Config;
        const char* Unreachable;  // the store named in the message, or none
    };
    const Case cases[] = {
        {"--store over TXISP_STORE",
         {"--store", Unreachable("cmdline")},
         {"TXISP_STORE=" + good},
         "",
         "cmdline"},
        {"--store wins", {"--store", good}, {"TXISP_STORE=" + Unreachable("env")}, "", nullptr},
        {"TXISP_STORE over the options file",
         {"--config", config.string()},
         {"TXISP_STORE=" + Unreachable("env")},
         "--store " + good + "\n",
         "env"},
        {"the options file",
         {"--config", config.string()},
         {},
         "--store " + Unreachable("config") + "\n",
         "config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText(config, c.Config);
        // A firmware file that is not there: a run that got past the store
        // ends on it (exit 5) without a device's slow programming.
        const ProcessResult result = Program(c.Args, c.Env, dir_ / "missing.TX5");
        if (c.Unreachable != nullptr) {
            EXPECT_EQ(result.ExitCode, 6) << result;
            EXPECT_NE(result.Err.find(std::string("/") + c.Unreachable), std::string::npos)
                << result;
        } else {
            EXPECT_EQ(result.ExitCode, 5) << result;
        }
    }
}

TEST_F(CommandLineTest, ReportReadsTheDatabaseWithoutSimulatedRunsUnlessAsked) {
    engine::ProductionRecord record;
    record.Time = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
    record.Station = "line1";
    record.FirmwareFile = "/srv/fw.TX5";
    record.Success = true;
    std::unique_ptr<store::PgUnitStore> real = OpenStore();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(real->Record(record, std::nullopt));
    store::PgStoreOptions options = Options();
    options.Simulated = true;
    ASSERT_TRUE((*store::PgUnitStore::Open(options))->Record(record, std::nullopt));

    const ProcessResult plain = RunTxisp({"report", "--json"}, {"TXISP_STORE=" + Uri()});
    ASSERT_EQ(plain.ExitCode, 0) << plain;
    EXPECT_EQ(ParseJson(plain)["units"], 3);
    EXPECT_EQ(ParseJson(plain)["days"][0]["day"], "2024-10-04");
    const ProcessResult all = RunTxisp({"report", "--store", Uri(), "--simulated", "--json"});
    ASSERT_EQ(all.ExitCode, 0) << all;
    EXPECT_EQ(ParseJson(all)["units"], 4);
}

}  // namespace
}  // namespace txisp::testing
