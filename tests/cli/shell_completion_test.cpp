// The bash and fish completion the package installs, run in the shells
// themselves: they offer each command's options exactly as the parser knows
// them, and the chip table's names after --chip, so that a new or renamed
// option cannot leave them behind.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/chip_names.h"
#include "cli/command_line.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::SourceDir;
using Words = std::set<std::string>;

// The program's own options that may follow the command as well.
const Words kAfterTheCommand = {"--verbose", "--quiet", "--log"};

Words Lines(const std::string& text, char field_end = '\n') {
    Words words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find(field_end));
        if (!line.empty()) words.insert(line);
    }
    return words;
}

Words ChipNames() {
    Words names;
    std::istringstream list(ValidChipNamesText());
    for (std::string name; std::getline(list, name, ',');)
        names.insert(name.substr(name.find_first_not_of(' ')));
    return names;
}

std::filesystem::path Shell(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        const std::filesystem::path shell = std::string(folder) + name;
        if (std::filesystem::exists(shell)) return shell;
    }
    return {};
}

// What completing the last of `words` offers.
class Completion {
public:
    virtual ~Completion() = default;
    virtual Words Complete(const std::vector<std::string>& words) const = 0;
};

class BashCompletion final : public Completion {
public:
    explicit BashCompletion(std::filesystem::path bash) : bash_(std::move(bash)) {}
    Words Complete(const std::vector<std::string>& words) const override {
        std::vector<std::string> args = {
            "-c",
            R"(source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _txisp;
               printf '%s\n' "${COMPREPLY[@]}")",
            "bash", (SourceDir() / "packaging/completions/txisp").string()};
        args.insert(args.end(), words.begin(), words.end());
        const ProcessResult result = RunProgram(bash_, args);
        EXPECT_EQ(result.ExitCode, 0) << result;
        return Lines(result.Out);
    }

private:
    std::filesystem::path bash_;
};

class FishCompletion final : public Completion {
public:
    explicit FishCompletion(std::filesystem::path fish) : fish_(std::move(fish)) {}
    Words Complete(const std::vector<std::string>& words) const override {
        std::string line;
        for (const std::string& word : words)
            line += (line.empty() ? "" : " ") + word;
        // An installed copy would add its completions to the file's.
        const ProcessResult result =
            RunProgram(fish_, {"--no-config", "-c",
                               "complete -c txisp -e; source $argv[1]; complete -C $argv[2]",
                               (SourceDir() / "packaging/completions/txisp.fish").string(), line});
        EXPECT_EQ(result.ExitCode, 0) << result;
        EXPECT_EQ(result.Err, "");
        return Lines(result.Out, '\t');
    }

private:
    std::filesystem::path fish_;
};

void ExpectTheParsersWords(const Completion& completion) {
    for (const auto& [command, options] : CommandLineOptions()) {
        SCOPED_TRACE("txisp " + command);
        Words expected(options.begin(), options.end());
        std::vector<std::string> words = {"txisp"};
        if (!command.empty()) {
            // "store migrate": a command of a command, word by word.
            std::istringstream names(command);
            for (std::string name; names >> name;)
                words.push_back(name);
            expected.insert(kAfterTheCommand.begin(), kAfterTheCommand.end());
        }
        words.push_back("--");
        EXPECT_EQ(completion.Complete(words), expected);
    }

    Words commands;
    for (const auto& [command, options] : CommandLineOptions())
        if (!command.empty()) commands.insert(command.substr(0, command.find(' ')));
    EXPECT_EQ(completion.Complete({"txisp", ""}), commands);
    EXPECT_EQ(completion.Complete({"txisp", "-v", "program", "--chip", ""}), ChipNames());
}

TEST(ShellCompletion, BashOffersTheParsersCommandsOptionsAndChips) {
    const std::filesystem::path bash = Shell("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    const BashCompletion completion(bash);
    ExpectTheParsersWords(completion);
    // '=' splits a word for bash: "--chip=TX64" arrives as three.
    EXPECT_EQ(completion.Complete({"txisp", "image", "--chip", "=", "TX64K3"}),
              (Words{"TX64K36x", "TX64K38x", "TX64K33x", "TX64K39x", "TX64K36xB"}));
}

TEST(ShellCompletion, FishOffersTheParsersCommandsOptionsAndChips) {
    const std::filesystem::path fish = Shell("fish");
    if (fish.empty()) GTEST_SKIP() << "fish is not installed";
    ExpectTheParsersWords(FishCompletion(fish));
}

}  // namespace
}  // namespace txisp::cli::testing
