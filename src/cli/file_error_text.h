#pragma once

// A failure about a file, said once. The file layers name the file in their
// own texts ("cannot open fw.TX5: No such file or directory"); a command
// that passes such a text on adds its own context only where the text does
// not name the file already, so that no message reads "cannot open fw.TX5:
// cannot open fw.TX5: ...".

#include <filesystem>
#include <string>
#include <string_view>

namespace txisp::cli {

// Whether `text` names `file` as a word of its own (not inside a longer
// name).
bool NamesFile(std::string_view text, const std::filesystem::path& file);

// `cause` as it stands when it names `file`; "<context>: <cause>" otherwise.
std::string FileErrorText(std::string_view context, const std::filesystem::path& file,
                          std::string_view cause);

}  // namespace txisp::cli
