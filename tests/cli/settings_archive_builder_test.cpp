// The settings archive pack puts into a prepared tool, unpacked by the very
// code the window runs at start-up.

#include "cli/settings_archive_builder.h"

#include <gtest/gtest.h>

#include "app/settings_archive.h"
#include "app/station_settings.h"
#include "firmware/resource_ids.h"
#include "platform/resources.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace txisp::cli {
namespace {

using txisp::testing::ListFiles;
using txisp::testing::ReadBytes;
using txisp::testing::SourceDir;
using txisp::testing::TempDir;

std::filesystem::path SampleSettings() {
    return SourceDir() / "examples" / "sample-settings";
}

// What the window finds after unpacking the archive from its resources.
std::optional<app::UiSettings> UnpackAsTheWindowDoes(const std::vector<std::uint8_t>& archive,
                                                     const std::filesystem::path& temp) {
    // Wraps the archive in a resource bundle under the settings-archive resource ID and reads it
    // back from those bytes, so unpacking goes through the same resource lookup as the window at
    // start-up rather than taking the archive directly.
    const std::vector<std::uint8_t> bundle =
        platform::BuildResourceBundle({{firmware::kSettingsArchiveResource, archive}});
    return app::UnpackSettingsArchive(platform::ResourceBundle::FromFileBytes(bundle), temp);
}

TEST(SettingsArchiveBuilder, FolderUnpacksToTheSameFiles) {
    // The folder holding Settings/, and the Settings folder itself.
    for (const std::filesystem::path& folder : {SampleSettings(), SampleSettings() / "Settings"}) {
        SCOPED_TRACE(folder.string());
        // Both the parent folder and the Settings folder itself must give an archive that unpacks
        // to the sample's Settings tree.
        Result<std::vector<std::uint8_t>> archive = SettingsArchiveBytes(folder);
        ASSERT_TRUE(archive) << archive.error();
        TempDir temp;
        const std::optional<app::UiSettings> settings =
            UnpackAsTheWindowDoes(*archive, temp.path());
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->ISPTitle, "TX5 ISP Update Tool");
        // Whichever folder was packed, the unpacked files are compared with the sample's Settings
        // folder, file list first and then byte by byte.
        const std::filesystem::path unpacked = app::SettingsFolderPath(temp.path());
        const std::vector<std::string> files = ListFiles(SampleSettings() / "Settings");
        EXPECT_EQ(ListFiles(unpacked), files);
        for (const std::string& file : files) {
            EXPECT_EQ(ReadBytes(unpacked / file), ReadBytes(SampleSettings() / "Settings" / file))
                << file;
        }
    }
}

TEST(SettingsArchiveBuilder, ExistingZipIsTakenAsItIs) {
    const std::filesystem::path zip = SourceDir() / "examples" / "sample-settings.zip";
    Result<std::vector<std::uint8_t>> archive = SettingsArchiveBytes(zip);
    ASSERT_TRUE(archive) << archive.error();
    // A ready-made zip is not repacked: the archive bytes must equal the file's bytes exactly.
    EXPECT_EQ(*archive, ReadBytes(zip));
}

// pack --reenumerate-timeout: the key goes into the archive's
// UISettings.ini, whatever the settings came as; the rest stays, and so does
// the source.
TEST(SettingsArchiveBuilder, WritesStationKeysIntoTheArchivesUiSettings) {
    const std::filesystem::path sample_ini = SampleSettings() / "Settings" / "UISettings.ini";
    const std::vector<std::uint8_t> sample_before = ReadBytes(sample_ini);
    const SettingsKey keys[] = {{"Station", "ReenumerateTimeoutMs", "2500"}};
    for (const std::filesystem::path& source :
         {SampleSettings(), SourceDir() / "examples" / "sample-settings.zip"}) {
        SCOPED_TRACE(source.string());
        // The same key is written whether the source is a folder or a zip, so both paths through
        // the builder rewrite UISettings.ini.
        Result<std::vector<std::uint8_t>> archive = SettingsArchiveBytes(source, 86400, keys);
        ASSERT_TRUE(archive) << archive.error();
        TempDir temp;
        const std::optional<app::UiSettings> settings =
            UnpackAsTheWindowDoes(*archive, temp.path());
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->ISPTitle, "TX5 ISP Update Tool");
        // CheckDeviceCmd is compared with what loading the sample folder directly gives, showing
        // the other keys survive the rewrite.
        EXPECT_EQ(settings->CheckDeviceCmd,
                  app::LoadUiSettings(SampleSettings() / "Settings").CheckDeviceCmd);
        EXPECT_EQ(app::ReadStationSection(settings->SettingsFile).ReenumerateTimeoutMs, 2500u);
        const std::filesystem::path unpacked = app::SettingsFolderPath(temp.path());
        // Rewriting the ini adds and drops no file, and an unrelated binary file such as the
        // background bitmap comes through unchanged.
        EXPECT_EQ(ListFiles(unpacked), ListFiles(SampleSettings() / "Settings"));
        EXPECT_EQ(ReadBytes(unpacked / "Image" / "Background.bmp"),
                  ReadBytes(SampleSettings() / "Settings" / "Image" / "Background.bmp"));
    }
    // Checked after both runs: the source's UISettings.ini is only read, never rewritten in place.
    EXPECT_EQ(ReadBytes(sample_ini), sample_before);
}

TEST(SettingsArchiveBuilder, RefusesWhatHoldsNoUiSettings) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder" / "Image");
    txisp::testing::WriteText(dir / "folder" / "Image" / "x.bmp", "BM");
    // The zip holds a Settings entry, but not UISettings.ini.
    txisp::testing::WriteZip(dir / "other.zip", {{"Settings\\readme.txt", "hello"}});
    // The name ends in .zip, but the contents are not a zip archive.
    txisp::testing::WriteText(dir / "not-a-zip.zip", "PK? no");
    // "missing" is never created, so it covers a path that does not exist.
    for (const char* name : {"folder", "other.zip", "not-a-zip.zip", "missing"}) {
        SCOPED_TRACE(name);
        Result<std::vector<std::uint8_t>> archive = SettingsArchiveBytes(dir / name);
        EXPECT_FALSE(archive);
        // Each refusal must name the input it refused, so the user can tell which path was at
        // fault.
        EXPECT_NE(archive.error().find(name), std::string::npos) << archive.error();
    }
}

}  // namespace
}  // namespace txisp::cli
