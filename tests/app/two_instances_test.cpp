// Two instances of the program at once: both start, unpacking the product's
// settings into the same temporary folder, and both finish runs, counting
// them in the same counter file and reserving values from the same rolling
// code. No
// count may be lost and no instance may read a half-written setting.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_archive.h"
#include "engine/counters.h"
#include "engine/unit_store.h"
#include "platform/ini_profile.h"
#include "station_harness.h"
#include "support/process_faults.h"
#include "support/temp_dir.h"

namespace txisp::app::testing {
namespace {

using txisp::testing::ChildEnd;
using txisp::testing::Describe;
using txisp::testing::RunTogether;
using txisp::testing::TempDir;

constexpr int kRunsEach = 50;

void ExpectBothExitedCleanly(const std::vector<ChildEnd>& ends) {
    ASSERT_EQ(ends.size(), 2u);
    for (const ChildEnd& end : ends)
        EXPECT_TRUE(end.Exited && end.ExitCode == 0) << Describe(end);
}

// One instance counts only successes, the other only failures: a write of
// one that carried the other's stale count would show.
TEST(TwoInstances, CountEveryRunOfBoth) {
    TempDir dir;
    const auto ini = dir / "txisp.ini";
    auto instance = [&](bool success) {
        return [&ini, success] {
            for (int i = 0; i < kRunsEach; ++i) {
                if (!engine::UpdateCounters(ini, success).Written) return 1;
            }
            return 0;
        };
    };

    ExpectBothExitedCleanly(RunTogether({instance(true), instance(false)}));

    const engine::CounterTexts counts = engine::LoadCounters(ini);
    EXPECT_EQ(counts.Success, std::to_string(kRunsEach));
    EXPECT_EQ(counts.Fail, std::to_string(kRunsEach));
}

// Each instance reserves values for its devices at the same time as the
// other: every value goes to one device only, and Count ends past them all.
TEST(TwoInstances, NeverGiveOneValueToTwoDevices) {
    TempDir dir;
    const auto settings = dir / "line.INI";
    txisp::testing::WriteText(
        settings,
        "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=2\r\nCount=00000000\r\nStep=1\r\n");
    const engine::SerialSequence sequence{.Product = "line",
                                          .SettingsFile = settings,
                                          .Width = rolling::RollingWidth::Words16,
                                          .Simulated = false};
    auto instance = [&](const std::string& name) {
        return [&, name] {
            engine::FileUnitStore store(std::nullopt);
            std::string values;
            for (int i = 0; i < kRunsEach; ++i) {
                const engine::ReserveResult reserved = store.Reserve(sequence);
                const auto* value = std::get_if<engine::SerialReservation>(&reserved);
                if (value == nullptr) return 1;
                values += value->Text + "\n";
            }
            txisp::testing::WriteText(dir / name, values);
            return 0;
        };
    };

    ExpectBothExitedCleanly(RunTogether({instance("first"), instance("second")}));

    std::set<std::string> given;
    for (const char* name : {"first", "second"}) {
        std::istringstream lines(txisp::testing::ReadText(dir / name));
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(given.insert(line).second) << line << " given twice";
    }
    EXPECT_EQ(given.size(), 2u * kRunsEach);
    EXPECT_EQ(platform::ReadProfileString(settings, "Rolling Code", "Count", ""),
              "00000064");  // 100
}

// Both unpack the sample product's settings again and again; each must read
// them whole every time, never a folder the other is emptying or a file it
// is still writing.
TEST(TwoInstances, EachReadsTheWholeSettingsWhileTheOtherUnpacks) {
    constexpr int kStarts = 40;
    TempDir dir;
    const platform::ResourceBundle resources = SampleProductBundle();
    std::atomic<int> incomplete{0};
    auto instance = [&] {
        for (int i = 0; i < kStarts; ++i) {
            const std::optional<UiSettings> settings = UnpackSettingsArchive(resources, dir.path());
            if (!settings || settings->ISPTitle != "TX5 ISP Update Tool" ||
                settings->CheckDeviceCmd != "AA55A55AFF0033CC" || !settings->SkinImages[0])
                ++incomplete;
        }
    };
    std::thread first(instance);
    std::thread second(instance);
    first.join();
    second.join();

    EXPECT_EQ(incomplete.load(), 0) << "of " << 2 * kStarts << " starts";
}

}  // namespace
}  // namespace txisp::app::testing
