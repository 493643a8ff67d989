/*
 * Unzipper opens a zip archive when it is built and then either walks it entry by entry, reading
 * each entry's details and extracting it, or unpacks everything at once. Each test writes an
 * archive into the fixture's temporary folder and checks what lands under "out" beside it. The
 * tests fix how entry names become paths: both separators, folder entries, names that would climb
 * out of the target, and symbolic links in the archive or already on disk. They also cover DOS
 * timestamps, and damaged or missing archives, where calls must fail rather than crash.
 */
#include "app/unzipper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace txisp::app {
namespace {

namespace fs = std::filesystem;
using testing::ListFiles;
using testing::ReadText;
using testing::TempDir;
using testing::WriteZip;
using testing::ZipEntrySpec;

// DOS date 2021-03-14, time 15:09:26.
constexpr std::uint32_t kPiDay =
    ((2021u - 1980u) << 25) | (3u << 21) | (14u << 16) | (15u << 11) | (9u << 5) | (26u / 2u);

// Each test gets its own TempDir, so archives and output never carry over from one test to
// another.
class UnzipperTest : public ::testing::Test {
protected:
    // Always writes archive.zip, so a second call in the same test replaces the first archive.
    fs::path Zip(const std::vector<ZipEntrySpec>& entries) {
        const fs::path file = dir_ / "archive.zip";
        WriteZip(file, entries);
        return file;
    }
    fs::path Out() const { return dir_ / "out"; }

    TempDir dir_;
};

// Backslash and slash names must map to one folder tree, so a.bmp and b.bmp end up side by side
// under Settings/Image.
TEST_F(UnzipperTest, BothSeparatorStylesLandInTheSameFolders) {
    Unzipper unzipper(Zip({{"Settings\\Image\\a.bmp", "A"},
                           {"Settings/Image/b.bmp", "B"},
                           {"Settings\\c.txt", "C"}}));
    ASSERT_TRUE(unzipper.IsOpen());
    EXPECT_EQ(unzipper.EntryCount(), 3u);

    ASSERT_TRUE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    EXPECT_EQ(ListFiles(Out()),
              (std::vector<std::string>{"Settings/Image/a.bmp", "Settings/Image/b.bmp",
                                        "Settings/c.txt"}));
    EXPECT_EQ(ReadText(Out() / "Settings/Image/b.bmp"), "B");
}

// GetEntryInfo reports names with backslashes even when the archive stored slashes. An entry named
// with a trailing separator is reported as a folder. After the last entry, GoToNextEntry returns
// false.
TEST_F(UnzipperTest, EntryInfoReportsNamesWithBackslashesAndFolderEntries) {
    Unzipper unzipper(Zip({{"Settings/", ""}, {"Settings/x.ini", "x", kPiDay}}));
    ASSERT_TRUE(unzipper.GoToFirstEntry());
    ArchiveEntryInfo info;
    ASSERT_TRUE(unzipper.GetEntryInfo(info));
    EXPECT_EQ(info.Name, "Settings\\");
    EXPECT_TRUE(info.Folder);

    ASSERT_TRUE(unzipper.GoToNextEntry());
    ASSERT_TRUE(unzipper.GetEntryInfo(info));
    EXPECT_EQ(info.Name, "Settings\\x.ini");
    EXPECT_FALSE(info.Folder);
    EXPECT_EQ(info.DosDateTime, kPiDay);
    EXPECT_EQ(info.UncompressedSize, 1u);
    EXPECT_FALSE(unzipper.GoToNextEntry());
}

// Folders are made only as parents of files. A folder entry with nothing under it, such as Empty,
// leaves nothing on disk.
TEST_F(UnzipperTest, FolderEntryCreatesNothingByItself) {
    Unzipper unzipper(Zip({{"Settings\\", ""}, {"Empty\\", ""}, {"Settings\\a.txt", "a"}}));
    ASSERT_TRUE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    EXPECT_EQ(ListFiles(Out()), std::vector<std::string>{"Settings/a.txt"});
    EXPECT_FALSE(fs::exists(Out() / "Empty"));
}

// The old content is longer than the new, so a file overwritten in place without being truncated
// would show leftover text.
TEST_F(UnzipperTest, ReplacesAnExistingFile) {
    fs::create_directories(Out() / "Settings");
    testing::WriteText(Out() / "Settings/a.txt", "old content, longer than the new one");
    Unzipper unzipper(Zip({{"Settings\\a.txt", "new"}}));
    ASSERT_TRUE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    EXPECT_EQ(ReadText(Out() / "Settings/a.txt"), "new");
}

// With EntryPaths::Ignore the entry's folders are dropped and only the file name is kept under the
// target.
TEST_F(UnzipperTest, IgnorePathsKeepsOnlyTheFileName) {
    Unzipper unzipper(Zip({{"Settings\\Image\\a.bmp", "A"}}));
    ASSERT_TRUE(unzipper.ExtractAll(Out(), EntryPaths::Ignore));
    EXPECT_EQ(ListFiles(Out()), std::vector<std::string>{"a.bmp"});
}

// kPiDay's fields must read back exactly through localtime_r, so the DOS time is applied as local
// time. A zero DOS date is not applied, and StampFileTime returns false for it.
TEST_F(UnzipperTest, EntryTimesComeFromTheDosDateUnlessItIsZero) {
    Unzipper unzipper(Zip({{"dated.txt", "d", kPiDay}, {"undated.txt", "u", 0}}));
    // One minute earlier, so that coarse file-system timestamps cannot make a freshly written file
    // look older than this mark.
    const auto before = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    ASSERT_TRUE(unzipper.ExtractAll(Out(), EntryPaths::Keep));

    struct stat dated {};
    ASSERT_EQ(::stat((Out() / "dated.txt").c_str(), &dated), 0);
    std::tm local{};
    ::localtime_r(&dated.st_mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2021);
    EXPECT_EQ(local.tm_mon + 1, 3);
    EXPECT_EQ(local.tm_mday, 14);
    EXPECT_EQ(local.tm_hour, 15);
    EXPECT_EQ(local.tm_min, 9);
    EXPECT_EQ(local.tm_sec, 26);

    // A zero date is no date: the file keeps the time it was written at.
    EXPECT_GT(fs::last_write_time(Out() / "undated.txt"), before);
    EXPECT_FALSE(Unzipper::StampFileTime(Out() / "undated.txt", 0));
}

// Names that would write outside the target folder. Each archive also holds
// a harmless entry before the hostile one, which stays written: an entry that
// fails ends the unpacking but does not undo it.
TEST_F(UnzipperTest, HostileNamesAreRefusedAndWriteNothingOutside) {
    // Parent steps with either separator, absolute paths in both styles, a drive letter with and
    // without a separator, a bare "..", and a network share path.
    const char* const kHostile[] = {
        "..\\..\\x",
        "../../x",
        "Settings\\..\\..\\x",
        "/etc/x",
        "\\etc\\x",
        "C:\\x",
        "c:x",
        "..",
        "Settings/../../x",
        "\\\\server\\share\\x",
    };
    for (const char* name : kHostile) {
        SCOPED_TRACE(name);
        // A fresh sandbox for each name, with the target two levels down, so that a name climbing
        // out of the target would land inside the sandbox, where ListFiles sees it.
        TempDir sandbox;
        const fs::path target = sandbox / "a/b/out";
        fs::create_directories(target);
        const fs::path zip = sandbox / "hostile.zip";
        WriteZip(zip, {{"Settings\\ok.txt", "ok"}, {name, "pwned"}, {"Settings\\after.txt", "!"}});

        Unzipper unzipper(zip);
        EXPECT_FALSE(unzipper.ExtractAll(target, EntryPaths::Keep));
        // Only the entry before the hostile one exists. after.txt is missing because the failing
        // entry stops the unpacking there.
        EXPECT_EQ(ListFiles(sandbox.path()),
                  (std::vector<std::string>{"a/b/out/Settings/ok.txt", "hostile.zip"}));
        EXPECT_FALSE(fs::exists("/etc/x"));
    }
}

TEST_F(UnzipperTest, LinkEntriesAreNotCreated) {
    // The fourth field makes the entry a symbolic link whose text is /etc/passwd. It is skipped
    // without failing, and the ordinary file after it is still written.
    Unzipper unzipper(Zip({{"Settings\\link", "/etc/passwd", 0, true}, {"Settings\\a.txt", "a"}}));
    ASSERT_TRUE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    EXPECT_EQ(ListFiles(Out()), std::vector<std::string>{"Settings/a.txt"});
}

// A folder in the target that is really a link to elsewhere makes extraction fail, and nothing
// reaches the link's destination.
TEST_F(UnzipperTest, DoesNotWriteThroughALinkInTheTargetFolder) {
    TempDir elsewhere;
    fs::create_directories(Out());
    fs::create_directory_symlink(elsewhere.path(), Out() / "Settings");
    Unzipper unzipper(Zip({{"Settings\\a.txt", "a"}}));
    EXPECT_FALSE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    EXPECT_TRUE(ListFiles(elsewhere.path()).empty());
}

// Unlike a linked folder, a link where the file itself goes does not fail the extraction. It is
// replaced by a regular file, and the file it pointed to keeps its content.
TEST_F(UnzipperTest, ALinkInTheFilesPlaceIsReplacedNotFollowed) {
    TempDir elsewhere;
    testing::WriteText(elsewhere / "victim.txt", "untouched");
    fs::create_directories(Out() / "Settings");
    fs::create_symlink(elsewhere / "victim.txt", Out() / "Settings/a.txt");
    Unzipper unzipper(Zip({{"Settings\\a.txt", "new"}}));
    ASSERT_TRUE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    EXPECT_EQ(ReadText(elsewhere / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::is_symlink(Out() / "Settings/a.txt"));
    EXPECT_EQ(ReadText(Out() / "Settings/a.txt"), "new");
}

// good.zip is built once and each case corrupts a copy of its bytes. Cutting it in half loses the
// zip's central directory at the end, so that copy no longer opens.
TEST_F(UnzipperTest, DamagedArchivesFailWithoutCrashing) {
    WriteZip(dir_ / "good.zip", {{"Settings\\a.txt", std::string(5000, 'a')}});
    const auto good = testing::ReadBytes(dir_ / "good.zip");

    // `opens`: the archive's directory is intact, so it opens and lists the
    // one entry good.zip holds; only extracting fails.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool opens;
    };
    std::vector<Case> cases = {
        {"empty file", {}, false},
        {"not a zip", {'h', 'e', 'l', 'l', 'o'}, false},
        {"cut in half", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, false},
    };
    auto flipped = good;
    flipped[60] ^= 0xFF;  // inside the compressed data: a CRC or inflate error
    cases.push_back({"data flipped", flipped, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::WriteBytes(dir_ / "bad.zip", c.bytes);
        Unzipper unzipper(dir_ / "bad.zip");
        EXPECT_EQ(unzipper.IsOpen(), c.opens);
        // A damaged archive that does not open lists no entries. One that opens lists good.zip's
        // single entry.
        EXPECT_EQ(unzipper.EntryCount(), c.opens ? 1u : 0u);
        EXPECT_FALSE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    }
}

// A missing archive leaves the Unzipper unopened, and even Close reports false.
TEST_F(UnzipperTest, WithoutAnArchiveEveryOperationFails) {
    Unzipper unzipper(dir_ / "missing.zip");
    ArchiveEntryInfo info;
    EXPECT_FALSE(unzipper.IsOpen());
    EXPECT_EQ(unzipper.EntryCount(), 0u);
    EXPECT_FALSE(unzipper.GetEntryInfo(info));
    EXPECT_FALSE(unzipper.GoToFirstEntry());
    EXPECT_FALSE(unzipper.ExtractCurrentEntry(Out(), EntryPaths::Keep));
    EXPECT_FALSE(unzipper.ExtractAll(Out(), EntryPaths::Keep));
    EXPECT_FALSE(unzipper.Close());
}

// With no folder given, ExtractCurrentEntry unpacks into DefaultFolder, which is the archive's
// path with ".zip" removed.
TEST_F(UnzipperTest, DefaultFolderIsTheArchivePathWithoutExtension) {
    Unzipper unzipper(Zip({{"a.txt", "a"}}));
    EXPECT_EQ(unzipper.DefaultFolder(), dir_ / "archive");
    ASSERT_TRUE(unzipper.GoToFirstEntry());
    ASSERT_TRUE(unzipper.ExtractCurrentEntry(std::nullopt, EntryPaths::Keep));
    EXPECT_EQ(ReadText(dir_ / "archive/a.txt"), "a");
}

}  // namespace
}  // namespace txisp::app
