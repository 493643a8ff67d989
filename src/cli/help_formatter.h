#pragma once

// --help in the shape people know from GNU tools: the usage line first
// ("Usage: txisp program --chip NAME --file FILE [OPTION]..."), then what the
// command does, then one line per option with a word for its value
// ("--vid HEX") and its default in the description ("(default 5E3A)"),
// descriptions wrapped at 80 columns. The parser's own bookkeeping (value
// types, validator names, ranges, needs and excludes) stays out: an option's
// description says what matters in words.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace txisp::cli {

class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter();

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> options) const override;
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
    std::string make_option(const CLI::Option* option, bool is_positional) const override;
    std::string make_option_name(const CLI::Option* option, bool is_positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_option_usage(const CLI::Option* option) const override;
};

}  // namespace txisp::cli
