#pragma once

// `txisp program --config FILE`: a station's options kept in a file, one
// option per line ("--chip TX5K3317", "--file /srv/txisp/line1/fw.TX5",
// "--yes"), so that a service names the file instead of carrying a command
// line. Blank lines and lines starting with '#' are skipped; an option's
// value is the rest of its line, blanks inside included.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace CLI {
class App;
}

namespace txisp::cli {

struct ConfigOption {
    std::string Option;                // as written: "--chip", "--file=fw.TX5"
    std::optional<std::string> Value;  // the rest of the line, when there is one
};

// The options in a file's `text`. A line that does not start with '-', and
// --config itself, are refused with the line's number, the message starting
// with "--config <file>".
Result<std::vector<ConfigOption>> ParseConfigText(std::string_view text, std::string_view file);

// `args` (the program's name first) with every `--config FILE` given to the
// program command replaced by the files' options, placed right after
// "program", ahead of the command line's own. An option the command line
// gives itself is left out of the files' options: the command line wins (the
// parser refuses an option given twice). Any other command line comes back
// unchanged. A file that cannot be read or parsed is an error naming it.
Result<std::vector<std::string>> ExpandConfigFiles(const CLI::App& app,
                                                   std::vector<std::string> args);

}  // namespace txisp::cli
