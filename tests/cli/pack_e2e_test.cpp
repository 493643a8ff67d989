// txisp pack: prepared tools read back the way they read themselves at
// start-up, and the cases where a prepared tool would silently come up in
// file mode are refused instead.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_archive.h"
#include "app/station_settings.h"
#include "firmware/firmware_image.h"
#include "firmware/resource_ids.h"
#include "firmware/tool_config.h"
#include "platform/resources.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::ReadBytes;
using txisp::testing::TempDir;
using txisp::testing::WriteBytes;
using txisp::testing::WriteText;

class PackE2e : public ::testing::Test {
protected:
    // Every Pack call writes the tool to this one path in the test's folder.
    std::filesystem::path Tool() const { return dir_ / "tool"; }

    ProcessResult Pack(std::vector<std::string> args) {
        // The program to prepare is the test build. SOURCE_DATE_EPOCH fixes the build time stored
        // in the tool.
        std::vector<std::string> full = {"pack", "--program", TxispProgram().string(), "-o",
                                         Tool().string()};
        full.insert(full.end(), args.begin(), args.end());
        return RunTxisp(full, {"SOURCE_DATE_EPOCH=86400"});
    }

    // The line a prepared tool logs, from the checksum `txisp image` gives.
    std::string ImageChecksumLine(const std::filesystem::path& file, const std::string& chip) {
        const ProcessResult image = RunTxisp({"image", file.string(), "--chip", chip, "--json"});
        // substr(2) drops the "0x", so "0xE606" becomes "Checksum : E606".
        return "Checksum : " + ParseJson(image)["image_checksum"].get<std::string>().substr(2);
    }

    TempDir dir_;
};

// The prepared window reads its [Station] keys as pack wrote them: Parallel
// only when asked for.
TEST_F(PackE2e, ParallelGoesIntoTheToolsStationSection) {
    const std::filesystem::path firmware = Example("firmware/TX5K3317.TX5");
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel);
        std::vector<std::string> args = {"--chip",     "TX5K3317",
                                         "--firmware", firmware.string(),
                                         "--settings", Example("sample-settings").string()};
        if (parallel) args.push_back("--parallel");
        const ProcessResult result = Pack(args);
        ASSERT_EQ(result.ExitCode, 0) << result;
        // A fresh folder for each pass, so the second unpack does not see the files of the first.
        TempDir temp;
        const std::optional<app::UiSettings> settings =
            app::UnpackSettingsArchive(platform::ResourceBundle::FromFile(Tool()), temp.path());
        ASSERT_TRUE(settings);
        const app::StationSettingValues station = app::ReadStationSection(settings->SettingsFile);
        // Without --parallel the key is absent (nullopt), not false.
        EXPECT_EQ(station.Parallel, parallel ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST_F(PackE2e, Tx5ToolReadsBackInEmbeddedMode) {
    const std::filesystem::path firmware = Example("firmware/TX5K3317.TX5");
    const ProcessResult result =
        Pack({"--chip", "TX5K3317", "--firmware", firmware.string(), "--password", "12345678",
              "--vid", "1234", "--pid", "abcd", "--security", "2", "--settings",
              Example("sample-settings").string()});
    ASSERT_EQ(result.ExitCode, 0) << result;

    const auto bundle = platform::ResourceBundle::FromFile(Tool());
    auto image = std::make_unique<firmware::FirmwareImage>();
    // Fills image from the bundle in place, besides returning the configuration.
    const firmware::ToolConfigReading reading = firmware::ReadToolConfig(bundle, *image);
    EXPECT_TRUE(reading.Config.Embedded);
    EXPECT_EQ(reading.Config.ChipName, "TX5K3317");
    EXPECT_EQ(reading.Config.Password, "12345678");
    EXPECT_EQ(reading.Config.Vid, "1234");
    // The PID was given as "abcd" and is read back in upper case.
    EXPECT_EQ(reading.Config.Pid, "ABCD");
    EXPECT_EQ(reading.Config.CodeSecurity, 2);
    const std::string checksum_text = ImageChecksumLine(firmware, "TX5K3317");
    EXPECT_EQ(reading.ChecksumLine, checksum_text);
    EXPECT_EQ(firmware::LoadTextResource(bundle, firmware::kChecksumTextResource),
              checksum_text.substr(std::string("Checksum : ").size()));
    EXPECT_EQ(firmware::LoadTextResource(bundle, firmware::kBuildTimeResource),
              "Build time:1970/01/02 00:00");
    EXPECT_TRUE(bundle.Find(firmware::kSettingsArchiveResource));

    const std::vector<std::uint8_t> file = ReadBytes(firmware);
    // The embedded image starts with the file's bytes after the 256-byte header.
    EXPECT_TRUE(std::equal(file.begin() + 256, file.end(), image->Tx5ImageBuffer.begin()));

    // Still the program it was copied from.
    const ProcessResult version = RunProgram(Tool(), {"--version"});
    EXPECT_EQ(version.ExitCode, 0) << version;
    EXPECT_TRUE(version.Out.starts_with("txisp ")) << version;
}

TEST_F(PackE2e, Tx64ToolCarriesTheFlashAsLoadFileLoadsIt) {
    const std::filesystem::path firmware = Example("firmware/TX64K39x.hex");
    const ProcessResult result =
        Pack({"--chip", "TX64K39x", "--firmware", firmware.string(), "--json"});
    ASSERT_EQ(result.ExitCode, 0) << result;
    const nlohmann::json doc = ParseJson(result);
    // The image size reported is 0x7800, the TX64K39x flash size.
    EXPECT_EQ(doc["image_size"], 0x7800);

    const auto bundle = platform::ResourceBundle::FromFile(Tool());
    auto image = std::make_unique<firmware::FirmwareImage>();
    const firmware::ToolConfigReading reading = firmware::ReadToolConfig(bundle, *image);
    EXPECT_TRUE(reading.Config.Embedded);
    EXPECT_EQ(reading.Config.ChipName, "TX64K39x");
    // No --vid, --pid or --password was given, so these are the values the tool carries without
    // them.
    EXPECT_EQ(reading.Config.Vid, "5E3A");
    EXPECT_EQ(reading.Config.Pid, "3442");
    EXPECT_EQ(reading.Config.Password, "40172958");
    EXPECT_EQ(reading.ChecksumLine, ImageChecksumLine(firmware, "TX64K39x"));
    EXPECT_EQ("Checksum : " + doc["image_checksum"].get<std::string>().substr(2),
              reading.ChecksumLine);
    EXPECT_EQ(doc["firmware_file"], firmware.string());
    // No --settings, so no archive.
    EXPECT_FALSE(bundle.Find(firmware::kSettingsArchiveResource));
}

// A packaging pipeline that sets SOURCE_DATE_EPOCH gets the same tool from
// a fresh checkout, whatever the files' own times.
// The hash is of the file whose image the tool embeds; a wrong one leaves no
// tool behind.
TEST_F(PackE2e, ExpectSha256RefusesAnotherFile) {
    const std::filesystem::path firmware = Example("firmware/TX5K3317.TX5");
    // The hash of the whole file, header included.
    const std::string hash = platform::Sha256Hex(ReadBytes(firmware));
    std::string upper = hash;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string other = platform::Sha256Hex(ReadBytes(Example("firmware/TX5K3307.TX5")));
    const struct {
        const char* Name;
        std::string Hash;
        int ExitCode;
    } cases[] = {
        {"right", hash, 0},
        {"right, upper case", upper, 0},
        {"another file's", other, 5},
        {"too short", hash.substr(2), 2},
        {"not hex", std::string(64, 'x'), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Tool());
        const ProcessResult result = Pack(
            {"--chip", "TX5K3317", "--firmware", firmware.string(), "--expect-sha256", c.Hash});
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        EXPECT_EQ(std::filesystem::exists(Tool()), c.ExitCode == 0);
        if (c.ExitCode == 5) {
            // The refusal names both the file's real hash and the expected one.
            EXPECT_NE(result.Err.find(other), std::string::npos) << result;
            EXPECT_NE(result.Err.find(hash), std::string::npos) << result;
        }
    }
}

TEST_F(PackE2e, SourceDateEpochMakesTheSameTool) {
    // A copy of the example settings, so its file time can be changed without touching the
    // examples.
    const std::filesystem::path settings = dir_ / "settings";
    std::filesystem::copy(Example("sample-settings"), settings,
                          std::filesystem::copy_options::recursive);
    const std::vector<std::string> args = {"--chip",     "TX5K3317",
                                           "--firmware", Example("firmware/TX5K3317.TX5").string(),
                                           "--settings", settings.string()};
    ASSERT_EQ(Pack(args).ExitCode, 0);
    const std::vector<std::uint8_t> first = ReadBytes(Tool());
    const std::filesystem::path ini = settings / "Settings" / "UISettings.ini";
    // Moves the ini's time back 400 days. The second tool must still match the first byte for
    // byte.
    std::filesystem::last_write_time(
        ini, std::filesystem::last_write_time(ini) - std::chrono::hours(24 * 400));
    ASSERT_EQ(Pack(args).ExitCode, 0);
    EXPECT_TRUE(ReadBytes(Tool()) == first);
}

TEST_F(PackE2e, RefusesWhatThePreparedToolWouldIgnore) {
    // The image is one byte longer than 0x8400 and starts with a header naming the chip. big.bin
    // below is one byte longer than 0x10000.
    std::vector<std::uint8_t> big_tx5(256 + 0x8401, 0x11);
    const std::string header = "TX5K3317";
    std::copy(header.begin(), header.end(), big_tx5.begin());
    WriteBytes(dir_ / "big.TX5", big_tx5);
    WriteBytes(dir_ / "big.bin", std::vector<std::uint8_t>(0x10001, 0x22));
    std::filesystem::create_directory(dir_ / "no-settings");
    WriteText(dir_ / "no-settings" / "readme.txt", "nothing here");
    const std::string tx5 = Example("firmware/TX5K3317.TX5").string();
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int ExitCode;
        const char* Mentions;
    };
    // "TX5K3317 " has a trailing space and is not a known chip; its message must contain
    // TX64K36xB. The options --reenumerate-timeout, --store and --parallel need --settings. A
    // store address with a password in it is refused and the message points to ~/.pgpass. Security
    // level 4 is refused, while level 2 is accepted in the TX5 test.
    const Case cases[] = {
        {"unknown chip", {"--chip", "TX5K3317 ", "--firmware", tx5}, 2, "TX64K36xB"},
        {"TX5 image too large",
         {"--chip", "TX5K3317", "--firmware", (dir_ / "big.TX5").string()},
         5,
         "too large"},
        {"binary image too large",
         {"--chip", "TX64K36x", "--firmware", (dir_ / "big.bin").string()},
         5,
         "too large"},
        {"TX5 file of another chip",
         {"--chip", "TX5K3307", "--firmware", tx5},
         5,
         "Not a valid TX5 file!!"},
        {"settings without UISettings.ini",
         {"--chip", "TX5K3317", "--firmware", tx5, "--settings", (dir_ / "no-settings").string()},
         2,
         "UISettings.ini"},
        {"short password",
         {"--chip", "TX5K3317", "--firmware", tx5, "--password", "1234567"},
         2,
         "Password should be 8 characters!!"},
        {"password with a letter",
         {"--chip", "TX5K3317", "--firmware", tx5, "--password", "1234567a"},
         2,
         "Only 0 ~ 9 can be filled!!"},
        {"security level 4",
         {"--chip", "TX5K3317", "--firmware", tx5, "--security", "4"},
         2,
         "--security"},
        {"re-enumeration timeout without settings",
         {"--chip", "TX5K3317", "--firmware", tx5, "--reenumerate-timeout", "2"},
         2,
         "--settings"},
        {"a store without settings",
         {"--chip", "TX5K3317", "--firmware", tx5, "--store", "postgresql://station@db/txisp"},
         2,
         "--settings"},
        {"a store with a password",
         {"--chip", "TX5K3317", "--firmware", tx5, "--settings",
          Example("sample-settings").string(), "--store", "postgresql://station:s3cr3t@db/txisp"},
         2,
         "~/.pgpass"},
        {"parallel without settings",
         {"--chip", "TX5K3317", "--firmware", tx5, "--parallel"},
         2,
         "--settings"},
        {"negative re-enumeration timeout",
         {"--chip", "TX5K3317", "--firmware", tx5, "--settings",
          Example("sample-settings").string(), "--reenumerate-timeout", "-2"},
         2,
         "--reenumerate-timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult result = Pack(c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
        EXPECT_NE(result.Err.find(c.Mentions), std::string::npos) << result;
        // A refused preparation leaves no tool at the output path.
        EXPECT_FALSE(std::filesystem::exists(Tool()));
    }
}

// Without --program the window program beside txisp is prepared; an
// installation without one says what to do.
TEST_F(PackE2e, DefaultProgramIsTheWindowBesideTxisp) {
    const std::filesystem::path bin = dir_ / "bin";
    std::filesystem::create_directory(bin);
    // The folder holds txisp alone, so pack finds no window program beside it.
    std::filesystem::copy_file(TxispProgram(), bin / "txisp");
    const std::vector<std::string> args = {
        "pack", "--chip",       "TX5K3317", "--firmware", Example("firmware/TX5K3317.TX5").string(),
        "-o",   Tool().string()};
    const ProcessResult missing = RunProgram(bin / "txisp", args);
    EXPECT_EQ(missing.ExitCode, 2) << missing;
    EXPECT_NE(missing.Err.find("--program"), std::string::npos) << missing;

    // A copy named txisp-gui is enough for pack to find a program to prepare without --program.
    std::filesystem::copy_file(TxispProgram(), bin / "txisp-gui");
    const ProcessResult packed = RunProgram(bin / "txisp", args);
    ASSERT_EQ(packed.ExitCode, 0) << packed;
    EXPECT_TRUE(firmware::ReadToolConfig(platform::ResourceBundle::FromFile(Tool()),
                                         *std::make_unique<firmware::FirmwareImage>())
                    .Config.Embedded);
    struct stat info {};
    ASSERT_EQ(stat(Tool().c_str(), &info), 0);
    // The prepared tool must be executable by its owner.
    EXPECT_TRUE(info.st_mode & S_IXUSR);
}

std::size_t CountOf(const std::vector<std::uint8_t>& haystack,
                    const std::vector<std::uint8_t>& needle) {
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    std::size_t count = 0;
    // The search restarts one byte after each match, so overlapping matches are counted too.
    for (auto at = std::search(haystack.begin(), haystack.end(), searcher); at != haystack.end();
         at = std::search(at + 1, haystack.end(), searcher)) {
        ++count;
    }
    return count;
}

// strip rebuilds a program from its ELF sections and drops whatever none of
// them holds; a prepared tool's data is in a section of its own, so a
// stripped tool still starts embedded.
TEST_F(PackE2e, StrippedToolsKeepTheirConfiguration) {
    // The test is skipped unless both strip and objcopy are on the PATH.
    if (std::system("command -v strip >/dev/null && command -v objcopy >/dev/null") != 0) {
        GTEST_SKIP() << "no binutils";
    }
    struct Prepared {
        const char* Name;
        std::vector<std::string> Args;
        const char* Chip;
        bool Settings;
    };
    const Prepared tools[] = {
        {"TX5 with settings",
         {"--chip", "TX5K3317", "--firmware", Example("firmware/TX5K3317.TX5").string(),
          "--password", "12345678", "--settings", Example("sample-settings").string()},
         "TX5K3317",
         true},
        {"TX64",
         {"--chip", "TX64K39x", "--firmware", Example("firmware/TX64K39x.hex").string()},
         "TX64K39x",
         false},
    };
    const std::filesystem::path stripped = dir_ / "stripped";
    for (const Prepared& tool : tools) {
        ASSERT_EQ(Pack(tool.Args).ExitCode, 0) << tool.Name;
        // The bundle as packed. After each kind of stripping the entries must be exactly these.
        const platform::ResourceMap packed = platform::ResourceBundle::FromFile(Tool()).entries();
        for (const std::string strip :
             {"strip", "strip --strip-all", "strip --strip-unneeded", "objcopy --strip-debug"}) {
            SCOPED_TRACE(std::string(tool.Name) + ", " + strip);
            // Each stripping starts from a fresh copy of the packed tool.
            std::filesystem::copy_file(Tool(), stripped,
                                       std::filesystem::copy_options::overwrite_existing);
            ASSERT_EQ(std::system((strip + " '" + stripped.string() + "'").c_str()), 0);

            const auto bundle = platform::ResourceBundle::FromFile(stripped);
            auto image = std::make_unique<firmware::FirmwareImage>();
            const firmware::ToolConfigReading reading = firmware::ReadToolConfig(bundle, *image);
            EXPECT_TRUE(reading.Config.Embedded);
            EXPECT_EQ(reading.Config.ChipName, tool.Chip);
            EXPECT_EQ(bundle.Find(firmware::kSettingsArchiveResource).has_value(), tool.Settings);
            EXPECT_EQ(bundle.entries(), packed);
            // The stripped tool must still start.
            const ProcessResult version = RunProgram(stripped, {"--version"});
            EXPECT_EQ(version.ExitCode, 0) << version;
        }
    }
}

// Tools prepared before the resource section existed carry their bundle
// appended to the program: they still read, and preparing one again replaces
// that bundle instead of keeping it beside the new one.
TEST_F(PackE2e, ToolPreparedTheOldWayReadsAndIsReplacedWhole) {
    ASSERT_EQ(Pack({"--chip", "TX5K3317", "--firmware", Example("firmware/TX5K3317.TX5").string()})
                  .ExitCode,
              0);
    const platform::ResourceMap tx5_entries = platform::ResourceBundle::FromFile(Tool()).entries();
    const std::filesystem::path old_tool = dir_ / "old-tool";
    // Writes an old-style tool. The assertion below checks that the result is the program with the
    // TX5 bundle appended at the end.
    ASSERT_TRUE(platform::WriteProgramWithResources(TxispProgram(), old_tool, tx5_entries).ok());
    const std::vector<std::uint8_t> tx5_bundle = platform::BuildResourceBundle(tx5_entries);
    ASSERT_EQ(std::filesystem::file_size(old_tool),
              std::filesystem::file_size(TxispProgram()) + tx5_bundle.size());
    auto image = std::make_unique<firmware::FirmwareImage>();
    // Every read reuses the same image object.
    const auto config_of = [&image](const std::filesystem::path& tool) {
        return firmware::ReadToolConfig(platform::ResourceBundle::FromFile(tool), *image).Config;
    };
    EXPECT_TRUE(config_of(old_tool).Embedded);
    EXPECT_EQ(config_of(old_tool).ChipName, "TX5K3317");

    // Prepares the old tool again, in place, for TX64K39x.
    const std::vector<std::string> repack = {
        "pack",     "--program",       old_tool.string(),
        "-o",       old_tool.string(), "--chip",
        "TX64K39x", "--firmware",      Example("firmware/TX64K39x.hex").string()};
    ASSERT_EQ(RunTxisp(repack, {"SOURCE_DATE_EPOCH=86400"}).ExitCode, 0);
    const std::vector<std::uint8_t> once = ReadBytes(old_tool);
    EXPECT_EQ(config_of(old_tool).ChipName, "TX64K39x");
    // None of the TX5 bundle's bytes are left, and the new bundle appears exactly once.
    EXPECT_EQ(CountOf(once, tx5_bundle), 0U);
    const auto tx64_entries = platform::ResourceBundle::FromFile(old_tool).entries();
    EXPECT_EQ(CountOf(once, platform::BuildResourceBundle(tx64_entries)), 1U);

    // The same preparation again gives the same file, not a second bundle.
    ASSERT_EQ(RunTxisp(repack, {"SOURCE_DATE_EPOCH=86400"}).ExitCode, 0);
    // A second identical preparation leaves the file byte for byte the same.
    EXPECT_TRUE(ReadBytes(old_tool) == once);
}

}  // namespace
}  // namespace txisp::cli::testing
