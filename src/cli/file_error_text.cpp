/*
 * Tells whether an error text already names a file, and prefixes a context only when it does not.
 */
#include "cli/file_error_text.h"

namespace txisp::cli {
namespace {

constexpr std::string_view kBefore = " '\"(";
constexpr std::string_view kAfter = " :'\"),";

}  // namespace

bool NamesFile(std::string_view text, const std::filesystem::path& file) {
    const std::string name = file.string();
    if (name.empty()) return false;
    for (std::size_t at = text.find(name); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        // "cannot open fw.TX5: ..." names fw.TX5, but "old_fw.TX5" does not, because '_' is not
        // among the characters allowed before a name.
        const bool starts = at == 0 || kBefore.find(text[at - 1]) != std::string_view::npos;
        const bool ends = end == text.size() || kAfter.find(text[end]) != std::string_view::npos;
        if (starts && ends) return true;
    }
    return false;
}

std::string FileErrorText(std::string_view context, const std::filesystem::path& file,
                          std::string_view cause) {
    if (NamesFile(cause, file)) return std::string(cause);
    return std::string(context) + ": " + std::string(cause);
}

}  // namespace txisp::cli
