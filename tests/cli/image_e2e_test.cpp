// txisp image: firmware files loaded as Load File loads them, and the files
// the command line refuses where the window would carry on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/trace.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::ReadBytes;
using txisp::testing::TempDir;
using txisp::testing::WriteBytes;
using txisp::testing::WriteText;

using Bytes = std::vector<std::uint8_t>;

// Adds every byte into an unsigned and keeps only the low 16 bits, so a total of 0x1FFFF comes
// back as 0xFFFF and an empty vector gives 0. The TX5 checks below use this byte sum.
std::uint16_t SumOfBytes(const Bytes& bytes) {
    unsigned sum = 0;
    for (const std::uint8_t b : bytes)
        sum += b;
    return static_cast<std::uint16_t>(sum);
}

// Reads the bytes as little-endian 16-bit words and adds them, keeping the low 16 bits; the loop
// needs i + 1 < size, so a trailing odd byte is left out. For {01 02 03 04} the sum is 0x0201 +
// 0x0403 = 0x0604.
std::uint16_t SumOfWords(const Bytes& bytes) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += bytes[i] | (bytes[i + 1] << 8);
    return static_cast<std::uint16_t>(sum);
}

// The file's hash as sha256sum prints it: computed apart from txisp's own
// SHA-256 code.
std::string Sha256sumOf(const std::filesystem::path& file) {
    // The shell runs sha256sum, whose output starts with the 64 hex digits of the digest, followed
    // by the file name.
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // A text that is never 64 hex digits, so a failed pipe makes the comparison fail instead of
    // stopping the test.
    if (pipe == nullptr) return "popen failed";
    char digits[65] = {};
    // Only the first 64 characters are read, which is the digest alone. If sha256sum prints
    // nothing, got is shorter and the returned string cannot match any hash.
    const std::size_t got = std::fread(digits, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digits, got);
}

// The flash of a TX64 chip after loading: fill value, then the data.
Bytes Flash(std::size_t size, std::uint8_t fill, const Bytes& data_at_zero) {
    // data_at_zero must be no longer than size. The rest of the flash keeps the fill value.
    Bytes flash(size, fill);
    std::copy(data_at_zero.begin(), data_at_zero.end(), flash.begin());
    return flash;
}

class ImageE2e : public ::testing::Test {
protected:
    ProcessResult Image(const std::filesystem::path& file, const std::string& chip,
                        std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"image", file.string(), "--chip", chip};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTxisp(args);
    }

    // A fresh folder for each test, which lasts as long as the fixture.
    TempDir dir_;
};

TEST_F(ImageE2e, Tx5FileShowsWhatTheEmbeddedConfigurationWouldLog) {
    const std::filesystem::path file = Example("firmware/TX5K3317.TX5");
    const Bytes bytes = ReadBytes(file);
    // A TX5 file is a 256-byte header followed by the program image. The expected size, checksum
    // and hashes all use only what follows the header.
    const Bytes image(bytes.begin() + 256, bytes.end());

    const ProcessResult result = Image(file, "TX5K3317", {"--json"});
    ASSERT_EQ(result.ExitCode, 0) << result;
    const nlohmann::json doc = ParseJson(result);
    EXPECT_EQ(doc["chip"], "TX5K3317");
    EXPECT_EQ(doc["family"], 0);
    EXPECT_EQ(doc["kind"], "TX5");
    EXPECT_EQ(doc["size"], image.size());
    char checksum[16];
    // The JSON form is "0x" plus four upper-case hex digits. TX5 images use the byte sum, while
    // the TX64 test uses the word sum.
    std::snprintf(checksum, sizeof checksum, "0x%04X", SumOfBytes(image));
    EXPECT_EQ(doc["image_checksum"], checksum);
    // Family 0's version address is word 0x200C.
    const Bytes version(image.begin() + 0x4018, image.begin() + 0x401C);
    EXPECT_EQ(doc["version_bytes"], platform::HexBytes(version.data(), version.size()));
    // The image hash covers a fixed 0x8400-byte buffer, zero-filled past the image. It therefore
    // differs from the hash of the file, which includes the header. The image must not be longer
    // than the buffer.
    Bytes buffer(0x8400, 0x00);
    std::copy(image.begin(), image.end(), buffer.begin());
    EXPECT_EQ(doc["image_sha256"], platform::Sha256Hex(buffer));
    // sha256sum gives a check that does not rely on txisp's SHA-256 code.
    EXPECT_EQ(doc["file_sha256"], Sha256sumOf(file));

    // The same command without --json prints text lines. Its checksum has no 0x prefix.
    const ProcessResult text = Image(file, "TX5K3317");
    char line[32];
    std::snprintf(line, sizeof line, "Checksum : %04X", SumOfBytes(image));
    EXPECT_NE(text.Out.find(line), std::string::npos) << text;
    // Two spaces follow "file SHA-256:" so that both hash lines line up.
    EXPECT_NE(text.Out.find("file SHA-256:  " + Sha256sumOf(file)), std::string::npos) << text;
    EXPECT_NE(text.Out.find("image SHA-256: " + platform::Sha256Hex(buffer)), std::string::npos)
        << text;
}

TEST_F(ImageE2e, HexAndBinaryImagesAreSummedOverTheFlash) {
    const Bytes data = {0x01, 0x02, 0x03, 0x04};
    // The first record is an extended address record, the second holds four data bytes at address
    // 0, and the last ends the file.
    WriteText(dir_ / "fw.hex", ":020000040800F2\n:0400000001020304F2\n:00000001FF\n");
    WriteBytes(dir_ / "fw.bin", data);
    // The file inside this folder holds HEX text under a .bin name. The third case expects it to
    // be loaded as HEX and a warning on stderr that names the folder.
    std::filesystem::create_directory(dir_ / "old.hex.files");
    WriteText(dir_ / "old.hex.files" / "fw.bin", ":0400000001020304F2\n");
    struct Case {
        std::filesystem::path File;
        const char* Chip;
        const char* FileType;
        Bytes Flash;  // as loaded, over the family's flash size
        // Whether stderr must mention old.hex.files.
        bool FolderWarning;
    };
    // TX64K33x: family 11, 0x4000 bytes of flash filled with FF; TX64K39x:
    // family 13, 0x7800 bytes filled with 00. The extended address record
    // is ignored: the data lands at 0.
    const Case cases[] = {
        {dir_ / "fw.hex", "TX64K33x", "HEX", Flash(0x4000, 0xFF, data), false},
        {dir_ / "fw.bin", "TX64K39x", "BIN", Flash(0x7800, 0x00, data), false},
        {dir_ / "old.hex.files" / "fw.bin", "TX64K33x", "HEX", Flash(0x4000, 0xFF, data), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File.string());
        const ProcessResult result = Image(c.File, c.Chip, {"--json"});
        ASSERT_EQ(result.ExitCode, 0) << result;
        const nlohmann::json doc = ParseJson(result);
        EXPECT_EQ(doc["kind"], "TX64");
        EXPECT_EQ(doc["file_type"], c.FileType);
        // Counts only the data bytes loaded (4), not the flash size.
        EXPECT_EQ(doc["size"], data.size());
        char checksum[16];
        // The word sum runs over the whole flash, fill included. For TX64K33x that is 0x0201 +
        // 0x0403 plus 0x1FFE words of 0xFFFF, which gives 0xE606 mod 0x10000. For the zero-filled
        // TX64K39x flash it gives 0x0604.
        std::snprintf(checksum, sizeof checksum, "0x%04X", SumOfWords(c.Flash));
        EXPECT_EQ(doc["image_checksum"], checksum);
        // TX64 families report no version bytes, so the key holds null.
        EXPECT_TRUE(doc["version_bytes"].is_null());
        Bytes buffer = c.Flash;
        // The image hash covers 0x10000 bytes. Past the family's flash it repeats the flash's last
        // byte, which here is the fill because the data sits at the start.
        buffer.resize(0x10000, c.Flash.back());
        // The file's text and the image it fills differ: each hash names its own.
        EXPECT_EQ(doc["image_sha256"], platform::Sha256Hex(buffer));
        EXPECT_EQ(doc["file_sha256"], Sha256sumOf(c.File));
        EXPECT_NE(doc["file_sha256"], doc["image_sha256"]);
        // "sha256" is a retired key name and must not appear next to the two named hashes.
        EXPECT_FALSE(doc.contains("sha256"));
        // The warning must be there for the folder case and absent for the others.
        EXPECT_EQ(result.Err.find("old.hex.files") != std::string::npos, c.FolderWarning) << result;
    }
}

TEST_F(ImageE2e, MalformedHexLinesAreNamedAndTheRestLoads) {
    WriteText(dir_ / "fw.hex",
              ":0400000001020304F2\n"
              ":04001000ZZ020304F2\n"
              ":0200200055AA2F\n"
              ":04\n"
              ":00000001FF\n");
    const ProcessResult result = Image(dir_ / "fw.hex", "TX64K36x", {"--json"});
    // Malformed lines are reported by their 1-based numbers on stderr but do not fail the command.
    ASSERT_EQ(result.ExitCode, 0) << result;
    EXPECT_NE(result.Err.find("malformed line(s) 2, 4"), std::string::npos) << result;
    EXPECT_EQ(ParseJson(result)["size"], 6);
}

TEST_F(ImageE2e, FilesTheWindowWouldTakeSilentlyAreRefused) {
    WriteText(dir_ / "empty.hex", ":00000001FF\n");
    WriteText(dir_ / "FW.HEX", ":0400000001020304F2\n");
    // A header of 256 zero bytes that starts with the chip name and is followed by no image.
    Bytes header_only(256, 0);
    const std::string name = "TX5K3317";
    std::copy(name.begin(), name.end(), header_only.begin());
    WriteBytes(dir_ / "header.TX5", header_only);
    struct Case {
        std::filesystem::path File;
        const char* Chip;
        const char* Mentions;
    };
    // In order, the cases are: a real TX5 file checked against another chip, a missing TX5 file, a
    // header-only TX5 file, a HEX file that has only an end record, an upper-case .HEX name that
    // the test expects to be taken as neither type, and a missing binary file named in the error.
    const Case cases[] = {
        {Example("firmware/TX5K3317.TX5"), "TX5K3307", "Not a valid TX5 file!!"},
        {dir_ / "missing.TX5", "TX5K3317", "cannot open"},
        {dir_ / "header.TX5", "TX5K3317", "no program image"},
        {dir_ / "empty.hex", "TX64K36x", "no data byte was loaded"},
        {dir_ / "FW.HEX", "TX64K36x", "neither a HEX nor a binary file"},
        {dir_ / "missing.bin", "TX64K36x", "missing.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File.filename().string());
        const ProcessResult result = Image(c.File, c.Chip);
        // Every refusal exits with 5.
        EXPECT_EQ(result.ExitCode, 5) << result;
        EXPECT_NE(result.Err.find(c.Mentions), std::string::npos) << result;
        // A refused file prints nothing on stdout, so only stderr carries the reason.
        EXPECT_TRUE(result.Out.empty()) << result;
    }
}

TEST_F(ImageE2e, DumpFoldsRepeatedLines) {
    WriteText(dir_ / "fw.hex", ":0400000001020304F2\n");
    const ProcessResult result = Image(dir_ / "fw.hex", "TX64K33x", {"--dump"});
    ASSERT_EQ(result.ExitCode, 0) << result;
    // The first dump line is offset 00000000, then the four loaded bytes, then the FF fill.
    EXPECT_NE(result.Out.find("00000000  01 02 03 04 FF FF"), std::string::npos) << result;
    // A run of identical lines is folded into a single "*" line.
    EXPECT_NE(result.Out.find("\n*\n"), std::string::npos) << result;
    // The last line holds only the end offset, 00004000, which is the TX64K33x flash size.
    EXPECT_NE(result.Out.find("\n00004000\n"), std::string::npos) << result;
}

}  // namespace
}  // namespace txisp::cli::testing
