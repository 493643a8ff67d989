/*
 * Runs the platform file helpers against real folders on disk: separator conversion, finding the
 * running program, making and removing folder trees, checking DOS date-times, replacing files
 * atomically, size-bounded reads, and case-insensitive lookup of names and relative paths. Each
 * test makes its own TempDir and checks both the returned value and what is left on disk
 * afterwards.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace txisp::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Files, BackslashesBecomeSeparators) {
    // Every backslash becomes a forward slash, and slashes already present stay as they are, so a
    // mixed path comes out in one form.
    EXPECT_EQ(ToNativeSeparators("Settings\\Image\\a.bmp"), "Settings/Image/a.bmp");
    EXPECT_EQ(ToNativeSeparators("a/b\\c"), "a/b/c");
}

TEST(Files, ModuleFileNameIsTheRunningProgram) {
    const auto self = ModuleFileName();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(fs::exists(*self));
    // The expected name is the test binary's own name, so renaming that build target changes this
    // result.
    EXPECT_EQ(self->filename(), "platform_tests");
}

TEST(Files, MakeFolderPath) {
    TempDir dir;
    testing::WriteText(dir / "file", "x");

    // Every missing level is created in one call, and a folder that already exists counts as
    // success.
    EXPECT_TRUE(MakeFolderPath(dir / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(MakeFolderPath(dir / "a/b/c/"));  // trailing separator, already there
    // A regular file at the path, or anywhere above it, makes the call fail.
    EXPECT_FALSE(MakeFolderPath(dir / "file"));
    EXPECT_FALSE(MakeFolderPath(dir / "file/below"));
    EXPECT_FALSE(MakeFolderPath(""));
    EXPECT_TRUE(MakeFolderPath("/"));
    // A bare name has nothing above it to make and is not created.
    EXPECT_TRUE(MakeFolderPath("no-such-name-anywhere"));
    // The check is relative to the working directory, so the name must not exist there.
    EXPECT_FALSE(fs::exists("no-such-name-anywhere"));
}

TEST(Files, DeleteTreeRemovesEverythingBelowButNotWhatLinksPointTo) {
    TempDir dir, outside;
    testing::WriteText(outside / "keep.txt", "keep");
    fs::create_directories(dir / "tree/sub");
    testing::WriteText(dir / "tree/sub/f.txt", "x");
    // The link points into a second folder whose contents must survive the deletion.
    fs::create_directory_symlink(outside.path(), dir / "tree/link");

    // The link is removed as a link: keep.txt still existing shows the delete did not follow it
    // into outside.
    EXPECT_TRUE(DeleteTree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // A path that was never there counts as already deleted.
    EXPECT_TRUE(DeleteTree(dir / "never-there"));
}

TEST(Files, DosDateTimes) {
    auto dos = [](unsigned year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s) {
        // Packs the fields the DOS way: the year minus 1980 from bit 25, month from bit 21, day
        // from bit 16, hour from bit 11, minute from bit 5, and seconds halved in the low five
        // bits, so 58 seconds is stored as 29. Month 13, hour 24 and minute 60 all fit in their
        // fields, so only validation can reject them.
        return ((year - 1980) << 25) | (month << 21) | (day << 16) | (h << 11) | (m << 5) | (s / 2);
    };
    const struct {
        const char* what;
        std::uint32_t value;
        bool valid;
    } kCases[] = {
        {"zero", 0, false},
        {"2020-02-29 23:59:58", dos(2020, 2, 29, 23, 59, 58), true},
        {"2021-02-29", dos(2021, 2, 29, 12, 0, 0), false},
        {"month 13", dos(2021, 13, 1, 0, 0, 0), false},
        {"day 0", dos(2021, 1, 0, 0, 0, 0), false},
        {"April 31", dos(2021, 4, 31, 0, 0, 0), false},
        {"hour 24", dos(2021, 1, 1, 24, 0, 0), false},
        {"minute 60", dos(2021, 1, 1, 0, 60, 0), false},
        {"1980-01-01", dos(1980, 1, 1, 0, 0, 0), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Zero fails because its month and day fields are 0, while year field 0 with month and day
        // 1 is valid. 2021-02-29 fails because 2021 has no 29 February.
        EXPECT_EQ(DosDateTimeToTime(c.value).has_value(), c.valid);
    }
    const auto leap = DosDateTimeToTime(dos(2020, 2, 29, 23, 59, 58));
    std::tm local{};
    ::localtime_r(&*leap, &local);
    EXPECT_EQ(local.tm_mday, 29);
    EXPECT_EQ(local.tm_sec, 58);
}

TEST(Files, WriteFileAtomically) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(WriteFileAtomically(dir / "new.bin", bytes, 0640));
    EXPECT_EQ(testing::ReadBytes(dir / "new.bin"), bytes);

    // An existing file keeps its mode; no temporary file is left over.
    fs::permissions(dir / "new.bin", fs::perms::owner_read | fs::perms::owner_write);
    // The 0777 passed here does not widen the owner-only mode already on the file.
    ASSERT_TRUE(WriteFileAtomically(dir / "new.bin", std::vector<std::uint8_t>{9}, 0777));
    EXPECT_EQ(testing::ReadBytes(dir / "new.bin"), std::vector<std::uint8_t>{9});
    EXPECT_EQ(fs::status(dir / "new.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // A single entry in the folder means no temporary file was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Through a link, the link's target is replaced and the link stays.
    fs::create_symlink(dir / "new.bin", dir / "link.bin");
    // Writing through link.bin changes new.bin and leaves link.bin a symlink.
    ASSERT_TRUE(WriteFileAtomically(dir / "link.bin", bytes));
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(testing::ReadBytes(dir / "new.bin"), bytes);

    const Status missing = WriteFileAtomically(dir / "no/such/folder/f", bytes);
    EXPECT_FALSE(missing.ok());
    // The failure message names the missing folder.
    EXPECT_NE(missing.message().find("no/such/folder"), std::string::npos);
}

TEST(Files, ReadFileBytesRefusesMissingAndOversizedFiles) {
    TempDir dir;
    testing::WriteText(dir / "f", "12345");
    // A file exactly at the limit (5 bytes, limit 5) is read, but one byte over (limit 4) is
    // refused rather than cut short.
    EXPECT_EQ(ReadFileBytes(dir / "f", 5).value().size(), 5u);
    EXPECT_FALSE(ReadFileBytes(dir / "f", 4).ok());
    EXPECT_FALSE(ReadFileBytes(dir / "missing", 100).ok());
}

TEST(Files, FindFileIgnoringCase) {
    TempDir dir;
    testing::WriteText(dir / "Start.bmp", "");
    testing::WriteText(dir / "exit.BMP", "");
    // Names compare without regard to case, but the result carries the spelling stored on disk. A
    // prefix such as "Start.bm" does not match, and a missing folder gives nullopt.
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), "START.BMP"), dir / "Start.bmp");
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), "Start.bmp"), dir / "Start.bmp");
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), "Exit.bmp"), dir / "exit.BMP");
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), "Start.bm"), std::nullopt);
    EXPECT_EQ(FindFileIgnoringCase(dir / "missing", "Start.bmp"), std::nullopt);
}

TEST(Files, FindFileIgnoringCaseTakesEachComponentOfAPath) {
    TempDir dir;
    for (const char* file : {"settings/Image/Start.bmp", "settings/FWFiles/sub/fw.TX5",
                             // Folders that Windows could not tell apart: the
                             // one written wins, else the first in byte order
                             // ('I' < 'i'), whatever the folder's own order.
                             "Twins/image/b.png", "Twins/IMAGE/a.png", "Twins/Image/c.png"}) {
        // Creates the parent folders before each file, so all three case spellings under Twins
        // exist side by side.
        fs::create_directories((dir / file).parent_path());
        testing::WriteText(dir / file, "");
    }
    const struct {
        const char* relative;
        std::optional<fs::path> found;
    } cases[] = {
        {"settings/Image/Start.bmp", dir / "settings/Image/Start.bmp"},
        {"SETTINGS/IMAGE/START.BMP", dir / "settings/Image/Start.bmp"},
        {"Settings\\image\\start.bmp", dir / "settings/Image/Start.bmp"},
        {"Settings/fwfiles//SUB/FW.tx5", dir / "settings/FWFiles/sub/fw.TX5"},
        {"\\settings\\fwfiles\\", dir / "settings/FWFiles"},
        {"Settings/Images/Start.bmp", std::nullopt},
        {"Settings/Image/Start.bmp/x", std::nullopt},
        {"twins/Image", dir / "Twins/Image"},
        {"twins/image", dir / "Twins/image"},
        {"twins/iMaGe", dir / "Twins/IMAGE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        // For "twins/iMaGe" no folder has that exact spelling, so IMAGE wins over Image because
        // 'M' sorts before 'm'.
        EXPECT_EQ(FindFileIgnoringCase(dir.path(), c.relative), c.found);
    }
    // An empty relative path gives the base folder itself, but only when that folder exists.
    EXPECT_EQ(FindFileIgnoringCase(dir.path(), ""), dir.path());
    EXPECT_EQ(FindFileIgnoringCase(dir / "missing", ""), std::nullopt);
}

}  // namespace
}  // namespace txisp::platform
