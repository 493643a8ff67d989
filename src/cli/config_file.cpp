/*
 * Turns `--config FILE` arguments of the program command into the options those files hold.
 * ExpandConfigFiles finds the command with CommandIndex and pulls the --config files out of the
 * arguments after it. Through FindOption it notes which parser options the command line sets
 * itself. ReadConfigFile reads each file within a size cap and hands its text to ParseConfigText,
 * which splits each line into an option token and a value. The rebuilt list is the prefix up to
 * the command, then each file's options in file and line order, then the command line's own
 * arguments.
 */
#include "cli/config_file.h"

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "platform/files.h"

namespace txisp::cli {
namespace {

constexpr std::string_view kConfigOption = "--config";
constexpr std::string_view kCommand = "program";
constexpr std::uintmax_t kMaxConfigBytes = 64 * 1024;
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // The length runs from the first to the last non-blank character, so "  --yes\r" gives
    // "--yes". A line of blanks alone gives an empty view.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// "--chip=X" names --chip.
std::string OptionName(std::string_view token) {
    // A token without '=' is its own name: find gives npos and substr takes the whole token.
    return std::string(token.substr(0, token.find('=')));
}

// The command's index in `args`: the first argument that is neither an
// option of the program itself nor the value of --log.
std::optional<std::size_t> CommandIndex(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        // --log takes the next argument as its value, so that value is stepped over and never
        // taken for the command.
        if (args[i] == "--log") {
            ++i;
            continue;
        }
        if (!args[i].starts_with('-')) return i;
    }
    return std::nullopt;
}

const CLI::Option* FindOption(const CLI::App& app, const CLI::App& command,
                              const std::string& name) {
    // The command's own option of a name wins over the program's option of the same name.
    if (const CLI::Option* option = command.get_option_no_throw(name)) return option;
    return app.get_option_no_throw(name);
}

Result<std::vector<ConfigOption>> ReadConfigFile(const std::string& file) {
    Result<std::vector<std::uint8_t>> bytes = platform::ReadFileBytes(file, kMaxConfigBytes);
    // The file layer's text names the file already.
    if (!bytes) return bytes.status().Context(kConfigOption);
    return ParseConfigText(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), file);
}

}  // namespace

Result<std::vector<ConfigOption>> ParseConfigText(std::string_view text, std::string_view file) {
    std::vector<ConfigOption> options;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without '\n' still counts, because npos is clamped to the text's size. A
        // final '\n' ends the loop without adding an empty line.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        // Every line is counted, blank and '#' lines included, so the message gives the file's own
        // line number.
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        const std::size_t blank = line.find_first_of(kBlanks);
        ConfigOption option{std::string(line.substr(0, blank)), std::nullopt};
        // Refuses a first word that does not start with '-', and --config in both forms ("--config
        // x", "--config=x"), so a file cannot name further files.
        if (!option.Option.starts_with('-') || OptionName(option.Option) == kConfigOption) {
            return Result<std::vector<ConfigOption>>::Fail(
                fmt::format("{} {}: line {}: '{}' is not an option of {}", kConfigOption, file,
                            number, line, kCommand));
        }
        // "--file /srv/a b.TX5" gives the value "/srv/a b.TX5". "--file=fw.TX5" has no blank, so
        // its value stays inside Option.
        if (blank != std::string_view::npos) option.Value = Trimmed(line.substr(blank));
        options.push_back(std::move(option));
    }
    return options;
}

Result<std::vector<std::string>> ExpandConfigFiles(const CLI::App& app,
                                                   std::vector<std::string> args) {
    const std::optional<std::size_t> command_index = CommandIndex(args);
    if (!command_index || args[*command_index] != kCommand) return args;
    const CLI::App& command = *app.get_subcommand(std::string(kCommand));

    std::vector<std::string> files;
    std::vector<std::string> own;
    for (std::size_t i = *command_index + 1; i < args.size(); ++i) {
        // A --config that is the last argument has no value and stays among the command line's own
        // arguments.
        if (args[i] == kConfigOption && i + 1 < args.size()) {
            files.push_back(args[++i]);
        } else if (args[i].starts_with(std::string(kConfigOption) + "=")) {
            files.push_back(args[i].substr(kConfigOption.size() + 1));
        } else {
            own.push_back(args[i]);
        }
    }
    if (files.empty()) return args;

    std::set<const CLI::Option*> given;
    for (const std::string& token : own) {
        if (!token.starts_with('-')) continue;
        if (const CLI::Option* option = FindOption(app, command, OptionName(token)))
            given.insert(option);
    }
    // Keeps the program name, anything before the command such as --log and its value, and the
    // command itself.
    std::vector<std::string> expanded(args.begin(), args.begin() + *command_index + 1);
    for (const std::string& file : files) {
        Result<std::vector<ConfigOption>> options = ReadConfigFile(file);
        // The first file that cannot be read or parsed ends the expansion with its error.
        if (!options) return options.status();
        for (ConfigOption& option : *options) {
            const CLI::Option* known = FindOption(app, command, OptionName(option.Option));
            // A file's option is dropped only when it resolves to a parser option the command line
            // sets itself. Names the parser does not know are kept.
            if (known != nullptr && given.contains(known)) continue;
            expanded.push_back(std::move(option.Option));
            if (option.Value) expanded.push_back(std::move(*option.Value));
        }
    }
    expanded.insert(expanded.end(), own.begin(), own.end());
    return expanded;
}

}  // namespace txisp::cli
