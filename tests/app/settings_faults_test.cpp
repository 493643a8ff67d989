// A prepared tool whose settings cannot be unpacked: the temporary folder
// cannot be written, or the archive it carries is damaged. The window comes
// up in embedded mode with its built-in texts and no skin, says nothing, and
// programs; once the folder can be written again, the next start has the
// product's settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "station_harness.h"
#include "support/process_faults.h"

namespace txisp::app::testing {
namespace {

using ::testing::IsEmpty;

constexpr std::string_view kProductTitle = "TX5 ISP Update Tool";

struct SettingsFault {
    const char* Name;
    // Changes the settings archive the tool carries; nullptr: the sample's.
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    // Breaks the temporary folder; nullptr: it stays as it is.
    std::function<void(const fs::path& temp_folder)> BreakFolder;
    bool WithoutPermissionOverride = false;
};

void PrintTo(const SettingsFault& c, std::ostream* out) {
    *out << c.Name;
}

class SettingsFaultTest : public StationTest, public ::testing::WithParamInterface<SettingsFault> {
protected:
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(TempFolder(), fs::perms(0755), ignored);
    }
};

TEST_P(SettingsFaultTest, WindowComesUpWithBuiltInTextsAndPrograms) {
    const SettingsFault& c = GetParam();
    std::vector<std::uint8_t> archive = txisp::testing::ReadBytes(Example("sample-settings.zip"));
    if (c.Damage) c.Damage(archive);
    if (c.BreakFolder) c.BreakFolder(TempFolder());
    Plug(SampleProductDevice());
    {
        std::optional<txisp::testing::ScopedWithoutPermissionOverride> unprivileged;
        if (c.WithoutPermissionOverride) unprivileged.emplace();
        Open(EmbeddedBundle("TX5K3317", true, archive));
    }

    EXPECT_TRUE(State().Config.Embedded);
    EXPECT_EQ(view_.Title(), "");
    EXPECT_EQ(view_.Text(ControlId::Start), "Start");
    EXPECT_FALSE(view_.Skin().has_value());
    EXPECT_THAT(Prompts(), IsEmpty());

    StartAndFinish();
    EXPECT_EQ(view_.Log().back(), "Program successfully");
    EXPECT_EQ(view_.Text(ControlId::SuccessCount), "1");

    if (!c.BreakFolder) return;
    // The folder as it should be: the next start has the product's settings.
    Dialog().Shutdown();
    fs::permissions(TempFolder(), fs::perms(0755));
    if (!fs::is_directory(TempFolder())) {
        fs::remove(TempFolder());
        fs::create_directories(TempFolder());
    }
    view_.Reset();
    Open(SampleProductBundle());
    EXPECT_EQ(view_.Title(), kProductTitle);
    EXPECT_EQ(view_.Text(ControlId::Start), "Update");
}

// clang-format off
const SettingsFault kSettingsFaults[] = {
    {"TempFolderNotWritable", nullptr,
     [](const fs::path& folder) { fs::permissions(folder, fs::perms(0555)); }, true},
    {"TempFolderIsAFile", nullptr,
     [](const fs::path& folder) {
         fs::remove_all(folder);
         txisp::testing::WriteText(folder, "not a folder");
     }},
    {"ArchiveTruncated",
     [](std::vector<std::uint8_t>& zip) { zip.resize(zip.size() / 2); }, nullptr},
    // Inside an entry's compressed data: inflate or the CRC check fails.
    {"ArchiveCorrupt",
     [](std::vector<std::uint8_t>& zip) {
         for (std::size_t i = zip.size() / 4; i < zip.size() / 4 + 16; ++i) zip[i] ^= 0xA5;
     }, nullptr},
    {"ArchiveWithoutItsDirectory",
     [](std::vector<std::uint8_t>& zip) { zip.resize(zip.size() - 22); }, nullptr},
    {"NotAnArchive",
     [](std::vector<std::uint8_t>& zip) { zip.assign(256, 0x5A); }, nullptr},
    {"EmptyArchive",
     [](std::vector<std::uint8_t>& zip) { zip.clear(); }, nullptr},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Settings, SettingsFaultTest, ::testing::ValuesIn(kSettingsFaults),
                         [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace txisp::app::testing
