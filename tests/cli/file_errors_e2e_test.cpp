// A file that cannot be used is named once: whatever layer found the fault
// and whatever command passed it on, the message says "cannot open X: why",
// never "cannot open X: cannot open X: why".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/file_error_text.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::TempDir;
using txisp::testing::WriteText;

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// "txisp: a: b: b" - a clause that repeats the one before it; the
// program's name is no clause of the message.
bool RepeatsAClause(const std::string& line) {
    std::vector<std::string> clauses;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find(": ", start);
        clauses.push_back(line.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    for (std::size_t i = 2; i < clauses.size(); ++i) {
        if (clauses[i].find(clauses[i - 1]) != std::string::npos) return true;
    }
    return false;
}

class FileErrorsE2e : public ::testing::Test {
protected:
    // A missing file, a folder where a file belongs, and a file the user may
    // not read; nullopt for the last when the tests run as root, who may.
    std::vector<std::filesystem::path> BadFiles(const std::string& extension) {
        const std::filesystem::path folder = dir_ / ("folder" + extension);
        std::filesystem::create_directories(folder);
        const std::filesystem::path unreadable = dir_ / ("unreadable" + extension);
        WriteText(unreadable, "--chip TX5K3317\n");
        ::chmod(unreadable.c_str(), 0);
        std::vector<std::filesystem::path> files = {dir_ / ("missing" + extension), folder};
        if (::access(unreadable.c_str(), R_OK) != 0) files.push_back(unreadable);
        return files;
    }

    TempDir dir_;
};

TEST_F(FileErrorsE2e, EachCommandNamesABadFileOnce) {
    const std::string sim = SimEnv(Example("sim/TX5K3317.json"));
    const std::string tx5_firmware = Example("firmware/TX5K3317.TX5").string();
    using Args = std::function<std::vector<std::string>(const std::string& file)>;
    struct Case {
        const char* Name;
        const char* Extension;
        Args Command;
        int ExitCode;
    };
    const Case cases[] = {
        {"image, TX5", ".TX5",
         [](auto& f) -> std::vector<std::string> {
             return {"image", f, "--chip", "TX5K3317"};
         },
         5},
        {"image, HEX", ".hex",
         [](auto& f) -> std::vector<std::string> {
             return {"image", f, "--chip", "TX64K39x"};
         },
         5},
        {"program, TX5", ".TX5",
         [](auto& f) -> std::vector<std::string> {
             return {"program", "--chip", "TX5K3317", "--file", f};
         },
         5},
        {"program, HEX", ".hex",
         [](auto& f) -> std::vector<std::string> {
             return {"program", "--chip", "TX64K39x", "--file", f};
         },
         5},
        {"pack", ".TX5",
         [](auto& f) -> std::vector<std::string> {
             return {"pack",      "--chip",    "TX5K3317", "--firmware", f,
                     "--program", "/bin/true", "-o",       f + ".out"};
         },
         5},
        {"--config", ".conf",
         [&](auto& f) -> std::vector<std::string> {
             return {"program", "--config", f, "--chip", "TX5K3317", "--file", tx5_firmware};
         },
         2},
        {"--log", ".log",
         [](auto& f) -> std::vector<std::string> {
             return {"--log", f, "list"};
         },
         2},
    };
    for (const Case& c : cases) {
        for (const std::filesystem::path& file : BadFiles(c.Extension)) {
            // A missing log file is created; one in a missing folder is not.
            const std::filesystem::path used =
                std::string(c.Name) == "--log" && file.filename().string().starts_with("missing")
                    ? dir_ / "no-such-folder" / file.filename()
                    : file;
            SCOPED_TRACE(std::string(c.Name) + ", " + used.filename().string());
            const ProcessResult result = RunTxisp(c.Command(used.string()), {sim});
            EXPECT_EQ(result.ExitCode, c.ExitCode) << result;
            EXPECT_EQ(Occurrences(result.Err, used.filename().string()), 1u) << result;
            EXPECT_FALSE(RepeatsAClause(result.Err)) << result;
        }
    }
}

TEST(FileErrorText, AddsItsContextOnlyWhereTheCauseDoesNotNameTheFile) {
    const struct {
        const char* Cause;
        const char* File;
        const char* Text;
    } cases[] = {
        {"cannot open fw.TX5: No such file or directory", "fw.TX5",
         "cannot open fw.TX5: No such file or directory"},
        {"fw.hex is not a regular file", "fw.hex", "fw.hex is not a regular file"},
        {"cannot open 'tool': Permission denied", "tool", "cannot open 'tool': Permission denied"},
        {"No such file or directory", "fw.TX5", "context: No such file or directory"},
        // A name inside a longer one, or inside a word, is not the file.
        {"cannot open old/fw.TX5: No such file", "fw.TX5",
         "context: cannot open old/fw.TX5: No such file"},
        {"cannot open fw.TX5.bak: No such file", "fw.TX5",
         "context: cannot open fw.TX5.bak: No such file"},
        {"cannot open x: Is a directory", "o", "context: cannot open x: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cause);
        EXPECT_EQ(FileErrorText("context", c.File, c.Cause), c.Text);
    }
}

}  // namespace
}  // namespace txisp::cli::testing
