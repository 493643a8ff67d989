// The files a run writes when the disk will not have them: the counters
// beside the program and the rolling-code settings beside the firmware, in a
// folder that cannot be written, on a full disk, and with the program dying
// between writing the new file and putting it in place. Each case checks
// what the operator sees, that the file is left as it was, and that the next
// start and run count and advance from what the file held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <tuple>

#include "engine/counters.h"
#include "engine/unit_store.h"
#include "rolling/rolling_code.h"
#include "station_harness.h"
#include "support/process_faults.h"

namespace txisp::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using txisp::testing::Describe;
using txisp::testing::kChildSkipped;

enum class StateFile { Counters, RollingCode };
enum class FileFault { ReadOnlyFolder, DiskFull, CrashBeforeRename };

constexpr std::string_view kRollingSettings =
    "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=1\r\nCount=0010\r\nStep=0001\r\n";
constexpr std::size_t kRollingValueOffset = 2 * 0x0800;

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FileFaultTest : public StationTest,
                      public ::testing::WithParamInterface<std::tuple<StateFile, FileFault>> {
protected:
    void SetUp() override {
        fs::create_directories(StateFolder());
        fs::create_directories(Line());
        fs::copy_file(Example("firmware/TX5K3317.TX5"), Firmware());
        txisp::testing::WriteText(CounterFile(), "[CountInfo]\r\nSuccess=5\r\nFail=2\r\n");
        if (Which() == StateFile::RollingCode)
            txisp::testing::WriteText(Line() / "line.INI", kRollingSettings);
        device_ = Plug(ExampleDevice("TX5K3317"));
    }

    void TearDown() override { fs::permissions(Folder(), fs::perms(0755)); }

    StateFile Which() const { return std::get<0>(GetParam()); }
    FileFault Fault() const { return std::get<1>(GetParam()); }

    fs::path Line() const { return dir_ / "line"; }
    fs::path Firmware() const { return Line() / "line.TX5"; }
    // The file under test and its folder.
    fs::path File() const {
        return Which() == StateFile::Counters ? CounterFile() : Line() / "line.INI";
    }
    fs::path Folder() const { return File().parent_path(); }

    // The window up with the firmware loaded and, where there is one, the
    // rolling code on.
    void OpenAndLoad() {
        Open();
        LoadFile("TX5K3317", Firmware());
        if (Which() == StateFile::RollingCode) {
            ASSERT_TRUE(State().RollingEnabled);
            view_.Tick(ControlId::EnableRollingCode, true);
        }
    }

    // The file's own update, as the end of a run makes it, in a child that
    // the kernel kills at the rename that would put the new file in place.
    void CrashWhileUpdating() {
        const txisp::testing::ChildEnd end = txisp::testing::RunInChild([&] {
            if (!txisp::testing::DieAtRename()) return kChildSkipped;
            if (Which() == StateFile::Counters) {
                engine::UpdateCounters(File(), true);
            } else {
                engine::FileUnitStore(std::nullopt)
                    .Reserve({.Product = "line",
                              .SettingsFile = File(),
                              .Width = rolling::RollingWidth::Words16,
                              .Simulated = false});
            }
            return 0;
        });
        if (end.Exited && end.ExitCode == kChildSkipped) GTEST_SKIP() << "no seccomp filters here";
        EXPECT_FALSE(end.Exited) << Describe(end);
        EXPECT_EQ(end.Signal, SIGSYS) << Describe(end);
    }

    // A whole run with the fault on while it ends (the window writes both
    // files at the end of the run).
    void RunWithFault() {
        OpenAndLoad();
        if (Fault() == FileFault::ReadOnlyFolder) {
            fs::permissions(Folder(), fs::perms(0555));
            txisp::testing::ScopedWithoutPermissionOverride unprivileged;
            ASSERT_FALSE(std::ofstream(Folder() / "probe").good())
                << "the folder is still writable";
            StartAndFinish();
        } else {
            txisp::testing::ScopedFileSizeLimit disk_full(16);
            StartAndFinish();
        }
        fs::permissions(Folder(), fs::perms(0755));
    }

    int device_ = -1;
};

TEST_P(FileFaultTest, FileStaysAsItWasAndTheNextRunGoesOnFromIt) {
    const std::vector<std::uint8_t> before = txisp::testing::ReadBytes(File());
    const std::set<std::string> names_before = Names(Folder());

    if (Fault() == FileFault::CrashBeforeRename) {
        CrashWhileUpdating();
        if (IsSkipped()) return;
    } else {
        RunWithFault();
        // The counts are shown though not kept. A value that cannot be
        // reserved is programmed into no device: that run fails.
        const bool reserved = Which() != StateFile::RollingCode;
        EXPECT_EQ(view_.Log().back(), reserved ? "Program successfully" : "Program fail");
        EXPECT_EQ(view_.Text(ControlId::SuccessCount), reserved ? "6" : "5");
        EXPECT_EQ(view_.Text(ControlId::FailCount), reserved ? "2" : "3");
        if (Which() == StateFile::RollingCode) {
            EXPECT_THAT(Prompts(), ElementsAre(Message("Error", "Save Rolling Code Failed!!")));
        } else {
            EXPECT_THAT(Prompts(), IsEmpty());
        }
    }

    EXPECT_EQ(txisp::testing::ReadBytes(File()), before) << "the file was changed";
    // Nothing else is left behind, but for the new content a crash kept from
    // being put in place: a hidden file that no reader takes for the real one.
    for (const std::string& name : Names(Folder())) {
        if (names_before.contains(name)) continue;
        EXPECT_EQ(Fault(), FileFault::CrashBeforeRename) << name;
        EXPECT_TRUE(name.starts_with("." + File().filename().string() + ".")) << name;
    }

    // The next start shows and goes on from what the file holds.
    dialog_.reset();
    view_.RunQueued();
    view_.Reset();
    prompts_.Clear();
    OpenAndLoad();
    if (Which() == StateFile::Counters) {
        EXPECT_EQ(view_.Text(ControlId::SuccessCount), "5");
        EXPECT_EQ(view_.Text(ControlId::FailCount), "2");
    }
    StartAndFinish();

    EXPECT_EQ(view_.Log().back(), "Program successfully");
    EXPECT_THAT(Prompts(), IsEmpty());
    if (Which() == StateFile::Counters) {
        EXPECT_EQ(view_.Text(ControlId::SuccessCount), "6");
        EXPECT_EQ(Counter("Success"), "6");
        EXPECT_EQ(Counter("Fail"), "2");
    } else {
        // The value the settings still held went into the device (again,
        // after a failed save: the message said so), and Count moved on.
        const sim::SimDevice device = bus_.Device(device_);
        EXPECT_EQ(device.Memory().Bytes()[kRollingValueOffset], 0x10);
        EXPECT_EQ(platform::ReadProfileString(File(), "Rolling Code", "Count", ""), "0011");
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<StateFile, FileFault>>& info) {
    static constexpr const char* kFiles[] = {"Counters", "RollingCode"};
    static constexpr const char* kFaults[] = {"ReadOnlyFolder", "DiskFull", "CrashBeforeRename"};
    return std::string(kFiles[static_cast<int>(std::get<0>(info.param))]) +
           kFaults[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileFaultTest,
    ::testing::Combine(::testing::Values(StateFile::Counters, StateFile::RollingCode),
                       ::testing::Values(FileFault::ReadOnlyFolder, FileFault::DiskFull,
                                         FileFault::CrashBeforeRename)),
    CaseName);

// An ordinary user whose program lies in a folder it cannot write: the counts
// go to the user's state folder and are kept there. Run in a child without
// capabilities, so that the folder test meets the folder as such a user does.
TEST(CounterFolderTest, ReadOnlyProgramFolderKeepsItsCountsInTheStateFolder) {
    txisp::testing::TempDir dir;
    const fs::path program_folder = dir / "bin";
    const fs::path state_folder = dir / "state";
    fs::create_directories(program_folder);
    fs::create_directories(state_folder);
    fs::permissions(program_folder, fs::perms(0555));

    const txisp::testing::ChildEnd end = txisp::testing::RunInChild([&] {
        if (!txisp::testing::DropAllCapabilities()) return kChildSkipped;
        engine::CounterFolders folders;
        folders.StateFolder = [&]() -> Result<fs::path> { return state_folder; };
        const fs::path ini = engine::CounterIniPath(program_folder / "txisp-gui", folders);
        if (ini != state_folder / "txisp.ini") return 1;
        return engine::UpdateCounters(ini, true).Written ? 0 : 2;
    });
    fs::permissions(program_folder, fs::perms(0755));

    if (end.Exited && end.ExitCode == kChildSkipped)
        GTEST_SKIP() << "capabilities cannot be dropped";
    EXPECT_TRUE(end.Exited && end.ExitCode == 0) << Describe(end);
    EXPECT_EQ(engine::LoadCounters(state_folder / "txisp.ini").Success, "1");
    EXPECT_TRUE(Names(program_folder).empty());
}

}  // namespace
}  // namespace txisp::app::testing
