#include "cli/help_formatter.h"

#include <fmt/core.h>

#include <sstream>
#include <string_view>

namespace txisp::cli {
namespace {

// Descriptions start at column 28 and so get 80 - 28 = 52 characters per line in Entry; a free
// description uses the full 80.
constexpr std::size_t kLineWidth = 80;
constexpr std::size_t kDescriptionColumn = 28;

// `text`'s words filled into lines of at most `width` characters; a line
// break in the text is kept.
std::vector<std::string> FilledLines(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream paragraphs{std::string(text)};
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        std::istringstream words(paragraph);
        for (std::string word; words >> word;) {
            // The test needs a non-empty line, so a word longer than `width` goes on a line of its
            // own unbroken rather than looping.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(std::move(line));
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        // Pushed even when empty, so a blank line in the text stays a blank line; text with no
        // lines at all gives an empty vector.
        lines.push_back(std::move(line));
        line.clear();
    }
    return lines;
}

// "  --vid HEX               the device's vendor ID ..." with the
// description wrapped under its own column.
std::string Entry(const std::string& left, std::string_view description) {
    std::string text = "  " + left;
    const std::vector<std::string> lines =
        FilledLines(description, kLineWidth - kDescriptionColumn);
    bool first = true;
    for (const std::string& line : lines) {
        // "  --vid HEX" is 11 characters, so 17 spaces bring the first line to column 28; a name
        // reaching column 28 or past it puts the whole description on the following lines, each
        // indented 28. No description lines leaves just the name.
        if (first && text.size() < kDescriptionColumn) {
            text += std::string(kDescriptionColumn - text.size(), ' ');
        } else {
            text += '\n' + std::string(kDescriptionColumn, ' ');
        }
        text += line;
        first = false;
    }
    return text + '\n';
}

// The option's long name where it has one: how the usage line names it.
std::string UsageName(const CLI::Option& option) {
    // With no long name the first short name is used, as "-o".
    if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
    return "-" + option.get_snames().front();
}

bool TakesValue(const CLI::Option& option) {
    // An option whose type size is zero, as a flag's is, takes no value, so no value word follows
    // its name.
    return option.get_type_size() != 0;
}

}  // namespace

HelpFormatter::HelpFormatter() {
    // Positional arguments are listed under "Arguments:" instead of "Positionals:".
    label("Positionals", "Arguments");
    column_width(kDescriptionColumn);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
    std::string text = make_usage(app, name);
    text += make_description(app);
    text += make_positionals(app);
    text += make_groups(app, mode);
    text += make_subcommands(app, mode);
    const std::string footer = make_footer(app);
    // A blank line separates the footer only when there is one.
    if (!footer.empty()) text += '\n' + footer;
    return text;
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    std::string text = "Usage: " + name;
    bool optional_options = false;
    // Required options are spelled out in declaration order; any optional one, the help option
    // included, sets the single " [OPTION]..." marker. Positionals are left for the second pass so
    // they come last.
    for (const CLI::Option* option : app->get_options()) {
        if (option->get_positional()) continue;
        if (!option->get_required()) {
            optional_options = true;
            continue;
        }
        text += " " + UsageName(*option) + make_option_opts(option);
    }
    if (optional_options) text += " [OPTION]...";
    // The empty filter asks for every subcommand.
    if (!app->get_subcommands({}).empty()) text += " COMMAND [OPTION]...";
    for (const CLI::Option* option : app->get_options()) {
        if (option->get_positional()) text += " " + make_option_usage(option);
    }
    return text + '\n';
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string& description = app->get_description();
    if (description.empty()) return {};
    std::string text;
    for (const std::string& line : FilledLines(description, kLineWidth))
        text += line + '\n';
    return text;
}

std::string HelpFormatter::make_group(std::string group, bool is_positional,
                                      std::vector<const CLI::Option*> options) const {
    // Each group begins after a blank line.
    std::string text = "\n" + group + ":\n";
    for (const CLI::Option* option : options)
        text += make_option(option, is_positional);
    return text;
}

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode) const {
    const std::vector<const CLI::App*> commands = app->get_subcommands({});
    if (commands.empty()) return {};
    std::string text = "\nCommands:\n";
    for (const CLI::App* command : commands)
        text += Entry(command->get_name(), command->get_description());
    // "txisp store", not "store": the words to type.
    std::string name = app->get_name();
    // Prefixes each ancestor's name until the root, whose parent is null, so nested commands print
    // the full words to type.
    for (const CLI::App* parent = app->get_parent(); parent != nullptr;
         parent = parent->get_parent())
        name = parent->get_name() + " " + name;
    return text + fmt::format("\n'{} COMMAND --help' shows a command's options.\n", name);
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool is_positional) const {
    return Entry(make_option_name(option, is_positional) +
                     (is_positional ? std::string() : make_option_opts(option)),
                 make_option_desc(option));
}

// "-o, --output", and "    --vid" beside it, so that long names line up.
std::string HelpFormatter::make_option_name(const CLI::Option* option, bool is_positional) const {
    if (is_positional) return option->get_type_name();
    std::string names;
    // Every short name is followed by ", "; with no short name four spaces stand in, the width of
    // "-o, ".
    for (const std::string& name : option->get_snames())
        names += "-" + name + ", ";
    if (names.empty()) names = "    ";
    bool first = true;
    for (const std::string& name : option->get_lnames()) {
        names += (first ? "--" : ", --") + name;
        first = false;
    }
    // With no long name the ", " left after the last short name is cut off.
    if (option->get_lnames().empty()) names.resize(names.size() - 2);
    return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    if (!TakesValue(*option)) return {};
    return " " + option->get_type_name();
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
    const std::string& fallback = option->get_default_str();
    // An option without a default text gets its description alone; otherwise the default goes in
    // parentheses after it.
    if (fallback.empty()) return option->get_description();
    return fmt::format("{} (default {})", option->get_description(), fallback);
}

std::string HelpFormatter::make_option_usage(const CLI::Option* option) const {
    const std::string name = option->get_type_name();
    // An optional positional is shown in brackets, as "[FILE]".
    return option->get_required() ? name : "[" + name + "]";
}

}  // namespace txisp::cli
