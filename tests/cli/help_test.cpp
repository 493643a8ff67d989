// --help as a user reads it: a usage line, every option with a word for its
// value, and none of the parser's own notation for types, checks and ranges.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace txisp::cli {
namespace {

struct Help {
    int ExitCode = -1;
    std::string Text;
};

Help HelpOf(const std::string& command) {
    // "store migrate" is two words.
    std::vector<std::string> words;
    std::istringstream names(command);
    for (std::string name; names >> name;)
        words.push_back(name);
    std::vector<const char*> argv = {"txisp"};
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back("--help");
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str() + err.str()};
}

// The option's line in the option list: "  -o, --output OUTPUT   ...".
std::string OptionLine(const std::string& help, const std::string& option) {
    const std::regex line("\\n  (-., |    )" + option + "[ ,\\n][^\\n]*");
    std::smatch match;
    if (!std::regex_search(help, match, line)) return {};
    return match.str().substr(1);
}

TEST(Help, EveryCommandsHelpReadsAsUsageAndOptionsInWords) {
    // What the parser writes when it is left to itself.
    const struct {
        const char* What;
        std::regex Pattern;
    } plumbing[] = {
        {"a value type",
         std::regex("\\b(TEXT|INT|UINT|FLOAT|BOOLEAN|NUMBER|POSITIVE|NONNEGATIVE)\\b")},
        {"a range", std::regex("\\[[^\\]\\n]* - [^\\]\\n]*\\]")},
        {"a type joined to a check", std::regex("[A-Z0-9]:[A-Z0-9]")},
        {"a marker", std::regex("REQUIRED|Needs:|Excludes:|\\bin \\[")},
        {"a default after '='", std::regex("--[a-z-]+ [A-Z0-9.|-]+=")},
    };
    for (const auto& [command, options] : CommandLineOptions()) {
        SCOPED_TRACE("txisp " + command + " --help");
        const Help help = HelpOf(command);
        EXPECT_EQ(help.ExitCode, 0);
        const std::string usage = "Usage: txisp" + (command.empty() ? "" : " " + command) + " ";
        EXPECT_TRUE(help.Text.starts_with(usage)) << help.Text;
        for (const auto& [what, pattern] : plumbing) {
            std::smatch match;
            EXPECT_FALSE(std::regex_search(help.Text, match, pattern))
                << what << ": \"" << match.str() << "\" in\n"
                << help.Text;
        }
        // Each option on a line of its own: a flag alone, an option that
        // takes a value with a word for it ("--vid HEX").
        for (const std::string& option : options) {
            const std::string line = OptionLine(help.Text, option);
            EXPECT_FALSE(line.empty()) << option << " missing from\n" << help.Text;
            EXPECT_TRUE(std::regex_search(
                line, std::regex(option + "(  |, |$| [A-Z0-9][A-Z0-9.|-]*( |$))")))
                << line;
        }
    }
}

TEST(Help, NamesValuesDefaultsAndWhatACommandNeeds) {
    const struct {
        const char* Command;
        std::vector<std::string> Mentions;
    } cases[] = {
        {"",
         {"Usage: txisp [OPTION]... COMMAND [OPTION]...\n", "-q, --quiet", "--log FILE",
          "--version", "Commands:", "  program ", "Exit codes:"}},
        {"program",
         {"Usage: txisp program --chip NAME --file FILE [OPTION]...\n", "--vid HEX",
          "(default 5E3A)", "--wait SECONDS", "--settle SECONDS", "(default 1.5)",
          "--security LEVEL", "-y, --yes"}},
        {"image", {"Usage: txisp image --chip NAME [OPTION]... FILE\n", "  FILE "}},
        {"pack",
         {"Usage: txisp pack --chip NAME --firmware FILE --output OUTPUT [OPTION]...\n",
          "-o, --output OUTPUT", "--settings FOLDER|ZIP"}},
        {"info", {"--device N", "(default 1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("txisp ") + c.Command + " --help");
        const Help help = HelpOf(c.Command);
        for (const std::string& text : c.Mentions)
            EXPECT_NE(help.Text.find(text), std::string::npos) << text << " in\n" << help.Text;
    }
}

}  // namespace
}  // namespace txisp::cli
