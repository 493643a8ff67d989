/*
 * Checks how the settings archive carried in a resource bundle is unpacked into a temporary folder
 * and read back as settings. Each test builds a bundle around archive bytes and calls
 * UnpackSettingsArchive, then inspects the returned settings and the files on disk. The outcomes
 * checked are an exact unpacked tree, a byte-for-byte archive copy, stale files cleared, nothing
 * at all when the resource is absent or not an archive, and a failed entry keeping what was
 * already written. DeleteFolderTree is then tested on the unpacked folder and on a trash request.
 */
#include "app/settings_archive.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace txisp::app {
namespace {

namespace fs = std::filesystem;
using testing::ListFiles;
using testing::ReadBytes;
using testing::SourceDir;
using testing::TempDir;

platform::ResourceBundle BundleWithArchive(const std::vector<std::uint8_t>& zip) {
    // The map is serialized and parsed back through FromFileBytes, so the archive reaches
    // UnpackSettingsArchive through the same byte parsing a real bundle gets.
    platform::ResourceMap entries{{kSettingsArchiveResource, zip}, {4010, {'T', 0}}};
    return platform::ResourceBundle::FromFileBytes(platform::BuildResourceBundle(entries));
}

std::vector<std::uint8_t> SampleArchive() {
    return ReadBytes(SourceDir() / "examples/sample-settings.zip");
}

TEST(SettingsArchive, SampleUnpacksToExactlyItsFilesAndIsRead) {
    TempDir temp;
    const auto settings = UnpackSettingsArchive(BundleWithArchive(SampleArchive()), temp.path());
    ASSERT_TRUE(settings.has_value());

    const fs::path sample = SourceDir() / "examples/sample-settings";
    const auto expected = ListFiles(sample);
    // Comparing whole file lists catches both missing and extra files, not just differing
    // contents.
    ASSERT_EQ(ListFiles(SettingsUnpackFolder(temp.path())), expected);
    for (const std::string& file : expected) {
        EXPECT_EQ(ReadBytes(SettingsUnpackFolder(temp.path()) / file), ReadBytes(sample / file))
            << file;
    }
    // The kept copy must equal the resource bytes exactly, not a re-packed archive.
    EXPECT_EQ(ReadBytes(SettingsArchiveCopyPath(temp.path())), SampleArchive());

    EXPECT_EQ(settings->SettingsFolder, SettingsFolderPath(temp.path()));
    EXPECT_EQ(settings->ToolFwVersion, 0x0101);
    EXPECT_EQ(settings->CheckDeviceCmd, "AA55A55AFF0033CC");
    EXPECT_TRUE(settings->CheckBootLoaderID);
    // The sample names its Start pictures start.bmp and start_mo.bmp.
    ASSERT_TRUE(settings->Image(SkinImage::Start).has_value());
    EXPECT_EQ(settings->Image(SkinImage::Start)->filename(), "start.bmp");
    // Every skin slot must be filled, not only Start.
    for (const auto& image : settings->SkinImages)
        EXPECT_TRUE(image.has_value());
}

TEST(SettingsArchive, ASecondStartRemovesWhatTheFirstLeftBehind) {
    TempDir temp;
    // A file under the settings folder that no archive holds stands in for what an interrupted
    // earlier run left there.
    const fs::path stale = SettingsFolderPath(temp.path()) / "Image/stale.bmp";
    fs::create_directories(stale.parent_path());
    testing::WriteText(stale, "left by a crashed run");

    ASSERT_TRUE(UnpackSettingsArchive(BundleWithArchive(SampleArchive()), temp.path()));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(SettingsFolderPath(temp.path()) / "UISettings.ini"));
}

TEST(SettingsArchive, NothingHappensWithoutTheArchiveResource) {
    TempDir temp;
    platform::ResourceMap entries{{4010, {'T', 0}}};
    const auto bundle =
        platform::ResourceBundle::FromFileBytes(platform::BuildResourceBundle(entries));
    EXPECT_FALSE(UnpackSettingsArchive(bundle, temp.path()).has_value());
    // A default-constructed bundle, with no resources at all, gives no settings either.
    EXPECT_FALSE(UnpackSettingsArchive(platform::ResourceBundle(), temp.path()).has_value());
    // Neither call may write anything into the temporary folder when the resource is absent.
    EXPECT_TRUE(ListFiles(temp.path()).empty());
}

TEST(SettingsArchive, AFailedEntryMeansNoSettingsButKeepsWhatWasWritten) {
    TempDir temp, source;
    testing::WriteZip(
        source / "a.zip",
        {{"Settings\\UISettings.ini", "[UISettings]\r\nISPTitle=T\r\n"}, {"..\\escape.txt", "x"}});
    EXPECT_FALSE(
        UnpackSettingsArchive(BundleWithArchive(ReadBytes(source / "a.zip")), temp.path()));
    // The entry before the failing one stays on disk although the whole call returns no settings.
    EXPECT_TRUE(fs::exists(SettingsFolderPath(temp.path()) / "UISettings.ini"));
    // The climbing entry must not appear beside the temporary folder.
    EXPECT_FALSE(fs::exists(temp / "escape.txt"));
}

TEST(SettingsArchive, ANonArchiveResourceIsIgnored) {
    TempDir temp;
    // Four bytes that are no zip give no settings, and the settings folder is never created.
    EXPECT_FALSE(UnpackSettingsArchive(BundleWithArchive({'n', 'o', 'p', 'e'}), temp.path()));
    EXPECT_FALSE(fs::exists(SettingsFolderPath(temp.path())));
}

TEST(SettingsArchive, ClosingDeletesTheFolderAndKeepsTheArchiveCopy) {
    TempDir temp;
    ASSERT_TRUE(UnpackSettingsArchive(BundleWithArchive(SampleArchive()), temp.path()));
    EXPECT_TRUE(DeleteFolderTree(SettingsUnpackFolder(temp.path()), Deletion::Permanent));
    EXPECT_FALSE(fs::exists(SettingsUnpackFolder(temp.path())));
    // The archive copy survives deleting the unpack folder, so it lies outside that tree.
    EXPECT_TRUE(fs::exists(SettingsArchiveCopyPath(temp.path())));
}

TEST(SettingsArchive, DeletingToATrashIsNotOfferedAndTouchesNothing) {
    TempDir temp;
    fs::create_directories(temp / "keep/inner");
    // Recoverable deletion returns false, and the tree below it is left untouched.
    EXPECT_FALSE(DeleteFolderTree(temp / "keep", Deletion::Recoverable));
    EXPECT_TRUE(fs::exists(temp / "keep/inner"));
}

}  // namespace
}  // namespace txisp::app
