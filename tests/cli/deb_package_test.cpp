// The Debian package, built from this build folder with cpack and unpacked
// into a temporary root the way dpkg would lay it out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::ReadBytes;
using txisp::testing::ReadText;
using txisp::testing::TempDir;

// Absolute paths, so each tool is looked for only where its Debian package installs it, and its
// presence can be tested with exists.
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char* kDpkgShlibdeps = "/usr/bin/dpkg-shlibdeps";
constexpr const char* kLintian = "/usr/bin/lintian";
constexpr const char* kReadelf = "/usr/bin/readelf";
constexpr const char* kGzip = "/usr/bin/gzip";

// stat follows symbolic links, so a link to an executable also counts. Only the others-execute bit
// is tested, which is the bit that lets any user run the file.
bool IsExecutableFile(const std::filesystem::path& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Splits on newlines. A final newline adds no empty line, because getline then reaches the end of
// the stream.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// gzip -9 -n: no name and no time stored, so the file is the same at every
// build, and the maximum compression flagged.
void ExpectDebianGzip(const std::filesystem::path& file) {
    // From the gzip format: byte 3 holds the flags, where 0x08 marks a stored file name. Bytes 4
    // to 7 hold the modification time. Byte 8 holds the extra flags, where 2 means maximum
    // compression.
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes[0], 0x1F);
    EXPECT_EQ(bytes[1], 0x8B);
    EXPECT_EQ(bytes[3] & 0x08, 0) << "a file name is stored";
    EXPECT_EQ(bytes[4] | bytes[5] | bytes[6] | bytes[7], 0) << "a time is stored";
    EXPECT_EQ(bytes[8], 2) << "not compressed with -9";
}

// One package for all the tests: cpack strips the programs and runs
// dpkg-shlibdeps, which takes a while.
class DebPackage : public ::testing::Test {
protected:
    // If the dpkg tools are missing, this returns before creating dir_, and SetUp reads that null
    // as the signal to skip. If cpack fails, deb_ stays empty, and SetUp fails each test showing
    // the packing log.
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(kDpkgDeb) || !std::filesystem::exists(kDpkgShlibdeps)) return;
        dir_ = std::make_unique<TempDir>();
        const ProcessResult packed =
            RunProgram(TXISP_CPACK_COMMAND, {"-G", "DEB", "--config",
                                             std::string(TXISP_BINARY_DIR) + "/CPackConfig.cmake",
                                             "-B", (*dir_ / "out").string()});
        // The packing output is kept as text so that every test's failure message can show it.
        std::ostringstream log;
        log << packed;
        packing_ = log.str();
        if (packed.ExitCode != 0) return;
        for (const auto& entry : std::filesystem::directory_iterator(*dir_ / "out")) {
            if (entry.path().extension() != ".deb") continue;
            if (!deb_.empty()) return;  // more than one: none is the package
            deb_ = entry.path().string();
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The skip must come first. Without the dpkg tools, deb_ is also empty, and the assertion
    // would fail the test instead of skipping it.
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is not installed";
        ASSERT_FALSE(deb_.empty()) << packing_;
    }

    // Unpacks the package on the first call only. Later calls find the root folder already there
    // and reuse it.
    static std::filesystem::path Root() {
        const std::filesystem::path root = *dir_ / "root";
        if (!std::filesystem::exists(root)) {
            const ProcessResult extracted = RunProgram(kDpkgDeb, {"-x", deb_, root.string()});
            EXPECT_EQ(extracted.ExitCode, 0) << extracted;
        }
        return root;
    }

    // dpkg-deb -f prints one control field. Trailing newlines are removed so the value compares as
    // a plain string, while a multi-line field such as Description keeps its inner line breaks.
    static std::string Field(const std::string& name) {
        const ProcessResult field = RunProgram(kDpkgDeb, {"-f", deb_, name});
        EXPECT_EQ(field.ExitCode, 0) << field;
        std::string value = field.Out;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string deb_;
    static inline std::string packing_;
};

// Checks the program, the udev rule that tags matching hidraw devices for uaccess, the gzipped man
// page and the other promised files. GUI files are checked only when TXISP_HAS_GUI is set.
// Finally, the unpacked txisp must run --version.
TEST_F(DebPackage, InstallsTheFilesItPromises) {
    EXPECT_EQ(Field("Package"), "txisp");
    const std::filesystem::path root = Root();

    EXPECT_TRUE(IsExecutableFile(root / "usr/bin/txisp"));
    const std::string rule = ReadText(root / "usr/lib/udev/rules.d/70-txisp.rules");
    EXPECT_NE(rule.find(R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="5e3a", TAG+="uaccess")"),
              std::string::npos)
        << rule;
    const std::vector<std::uint8_t> man_page = ReadBytes(root / "usr/share/man/man1/txisp.1.gz");
    ASSERT_GE(man_page.size(), 2u);
    EXPECT_EQ(man_page[0], 0x1F);  // gzip
    EXPECT_EQ(man_page[1], 0x8B);
    for (const char* file :
         {"lib/systemd/system/txisp-watch@.service", "usr/share/bash-completion/completions/txisp",
          "usr/share/fish/vendor_completions.d/txisp.fish", "usr/share/doc/txisp/copyright",
          "usr/share/doc/txisp/changelog.Debian.gz", "usr/share/lintian/overrides/txisp"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(root / file)) << file;
    }
    if (TXISP_HAS_GUI) {
        EXPECT_TRUE(IsExecutableFile(root / "usr/bin/txisp-gui"));
        for (const char* file : {"usr/share/applications/txisp-gui.desktop",
                                 "usr/share/icons/hicolor/scalable/apps/txisp.svg",
                                 "usr/share/icons/hicolor/48x48/apps/txisp.png",
                                 "usr/share/metainfo/invalid.txisp.gui.metainfo.xml"}) {
            EXPECT_TRUE(std::filesystem::exists(root / file)) << file;
        }
        const std::vector<std::uint8_t> gui_man_page =
            ReadBytes(root / "usr/share/man/man1/txisp-gui.1.gz");
        ASSERT_GE(gui_man_page.size(), 2u);
        EXPECT_EQ(gui_man_page[0], 0x1F);
        EXPECT_EQ(gui_man_page[1], 0x8B);
    }

    const ProcessResult version = RunProgram(root / "usr/bin/txisp", {"--version"});
    EXPECT_EQ(version.ExitCode, 0) << version;
}

// Depends is what dpkg-shlibdeps finds the programs linking, each library
// with the least version whose symbols they use.
TEST_F(DebPackage, DependsOnTheLinkedLibrariesWithTheirVersions) {
    // Most libraries must carry a version bound, written only up to "(>= " so that any version
    // passes. libnettle8 is checked by name alone.
    const std::string depends = Field("Depends");
    std::vector<std::string> libraries = {"libc6 (>= ",       "libstdc++6 (>= ", "libudev1 (>= ",
                                          "libminizip1 (>= ", "libfmt9 (>= ",    "libnettle8"};
    if (TXISP_HAS_GUI) libraries.push_back("libqt6widgets6 (>= ");
    for (const std::string& library : libraries)
        EXPECT_TRUE(Contains(depends, library)) << library << " in " << depends;
    EXPECT_EQ(Field("Recommends"), "udev");
}

// The synopsis must stay under 80 characters and must not start with an article. Each extended
// description line may have at most 80 characters.
TEST_F(DebPackage, DescriptionFitsDebiansLayout) {
    const std::vector<std::string> lines = LinesOf(Field("Description"));
    ASSERT_GE(lines.size(), 2u);
    const std::string& synopsis = lines.front();
    EXPECT_LT(synopsis.size(), 80u) << synopsis;
    for (const char* article : {"A ", "An ", "The ", "a ", "an ", "the "})
        EXPECT_FALSE(synopsis.starts_with(article)) << synopsis;
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i].size(), 80u) << lines[i];
}

TEST_F(DebPackage, DocumentsItsLicenceAndChanges) {
    const std::filesystem::path doc = Root() / "usr/share/doc/txisp";
    const std::string copyright = ReadText(doc / "copyright");
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    EXPECT_TRUE(Contains(copyright, "\nFiles: *\n")) << copyright;
    EXPECT_TRUE(Contains(copyright, "\nLicense: Expat\n Permission is hereby granted"))
        << copyright;

    ExpectDebianGzip(doc / "changelog.Debian.gz");
    if (!std::filesystem::exists(kGzip)) return;
    const ProcessResult changelog =
        RunProgram(kGzip, {"-dc", (doc / "changelog.Debian.gz").string()});
    ASSERT_EQ(changelog.ExitCode, 0) << changelog;
    // Its newest entry is the package's version.
    EXPECT_TRUE(changelog.Out.starts_with("txisp (" + Field("Version") + ") ")) << changelog.Out;
}

// Looks for the marks of a position-independent executable, read-only relocations with immediate
// binding, the stack protector and fortified _chk functions. It also checks that there is no
// symbol table and no debug section, which stripping removes.
TEST_F(DebPackage, ProgramsAreHardenedAndStripped) {
    if (!std::filesystem::exists(kReadelf)) GTEST_SKIP() << "readelf is not installed";
    if (!TXISP_HARDENED) GTEST_SKIP() << "sanitizer and fuzz builds go without the hardening flags";
    std::vector<std::string> programs = {"usr/bin/txisp"};
    if (TXISP_HAS_GUI) programs.push_back("usr/bin/txisp-gui");
    // Each program gets its own trace, so a failure points to the program it came from.
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string file = (Root() / program).string();
        const ProcessResult elf =
            RunProgram(kReadelf, {"--wide", "--file-header", "--program-headers", "--dynamic",
                                  "--dyn-syms", "--section-headers", file});
        ASSERT_EQ(elf.ExitCode, 0) << elf;
        for (const char* mark : {"DYN (Position-Independent Executable file)", "GNU_RELRO",
                                 "BIND_NOW", "__stack_chk_fail", "_chk@"}) {
            EXPECT_TRUE(Contains(elf.Out, mark)) << mark;
        }
        for (const char* section : {" .symtab ", " .debug_"})
            EXPECT_FALSE(Contains(elf.Out, section)) << section;
    }
}

// No error, and every warning mended or explained in the package's
// overrides; an override that no longer matches anything is stale.
TEST_F(DebPackage, LintianFindsNothingToMend) {
    if (!std::filesystem::exists(kLintian)) GTEST_SKIP() << "lintian is not installed";
    // --fail-on makes lintian exit nonzero on errors and warnings. --display-info also prints
    // informational tags, which do not fail the test. Any "E: " or "W: " line, or an unused or
    // mismatched override, does fail it.
    const ProcessResult lintian =
        RunProgram(kLintian, {"--fail-on", "error,warning", "--display-info", deb_});
    EXPECT_EQ(lintian.ExitCode, 0) << lintian;
    for (const std::string& line : LinesOf(lintian.Out)) {
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
        EXPECT_FALSE(Contains(line, "unused-override") || Contains(line, "mismatched-override"))
            << line;
    }
}

}  // namespace
}  // namespace txisp::cli::testing
