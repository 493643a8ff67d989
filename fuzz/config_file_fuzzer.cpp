// A station's options file (txisp program --config FILE) of any content:
// parsed, and expanded into a command line that gives --chip and -y itself.
//
// The parser the expansion consults has the command line's shape: options of
// the program before the command, and the program command with long options
// and a short alias.
//
// Invariants:
// - every option parsed is a whole line cut once: a word starting with '-'
//   without blanks or line ends, not --config, then at most a non-empty value
//   without line ends or blanks at its ends; no more options than lines; a
//   refusal names the file and the line;
// - the expansion agrees with the parse: "txisp program", the file's options
//   in order less those the command line gives (--chip, and -y under either
//   name), then the command line's own words unchanged.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config_file.h"
#include "fuzz_support.h"

namespace {

using txisp::Result;
using txisp::cli::ConfigOption;

constexpr std::string_view kFileName = "station.conf";

const CLI::App& Parser() {
    static const CLI::App* const app = [] {
        auto* parser = new CLI::App;
        parser->add_flag("-v,--verbose");
        parser->add_option("--log");
        CLI::App& program = *parser->add_subcommand("program");
        for (const char* name : {"--chip", "--file", "--rolling", "--password", "--config"})
            program.add_option(name);
        for (const char* name : {"-y,--yes", "--watch", "--json"})
            program.add_flag(name);
        return parser;
    }();
    return *app;
}

bool IsBlankOrLineEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool GivenOnTheCommandLine(const std::string& option) {
    const std::string name = option.substr(0, option.find('='));
    return name == "--chip" || name == "-y" || name == "--yes";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Result<std::vector<ConfigOption>> parsed = txisp::cli::ParseConfigText(text, kFileName);
    if (parsed) {
        TXISP_FUZZ_CHECK(parsed->size() <=
                         static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        for (const ConfigOption& option : *parsed) {
            TXISP_FUZZ_CHECK(option.Option.starts_with('-'));
            TXISP_FUZZ_CHECK(
                std::none_of(option.Option.begin(), option.Option.end(), IsBlankOrLineEnd));
            TXISP_FUZZ_CHECK(option.Option.substr(0, option.Option.find('=')) != "--config");
            if (!option.Value) continue;
            const std::string& value = *option.Value;
            TXISP_FUZZ_CHECK(!value.empty() && value.find('\n') == std::string::npos);
            TXISP_FUZZ_CHECK(!IsBlankOrLineEnd(value.front()) && !IsBlankOrLineEnd(value.back()));
        }
    } else {
        TXISP_FUZZ_CHECK(parsed.error().starts_with("--config station.conf: line "));
    }

    const std::string file = txisp::fuzz::WriteScratchFile(kFileName, {data, size}).string();
    const std::vector<std::string> own = {"--chip", "TX5K3317", "-y"};
    std::vector<std::string> args = {"txisp", "program", "--config", file};
    args.insert(args.end(), own.begin(), own.end());
    const Result<std::vector<std::string>> expanded = txisp::cli::ExpandConfigFiles(Parser(), args);
    TXISP_FUZZ_CHECK(expanded.ok() == parsed.ok());
    if (!expanded) {
        TXISP_FUZZ_CHECK(expanded.error().find(file) != std::string::npos);
        return 0;
    }
    std::vector<std::string> expected = {"txisp", "program"};
    for (const ConfigOption& option : *parsed) {
        if (GivenOnTheCommandLine(option.Option)) continue;
        expected.push_back(option.Option);
        if (option.Value) expected.push_back(*option.Value);
    }
    expected.insert(expected.end(), own.begin(), own.end());
    TXISP_FUZZ_CHECK(*expanded == expected);
    return 0;
}
