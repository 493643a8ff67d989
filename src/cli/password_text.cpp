/*
 * Checks a password text by the window's rules and messages, and builds a one-line command line
 * for logs with password values and store-address passwords masked.
 */
#include "cli/password_text.h"

#include <algorithm>

#include "store/store_address.h"

namespace txisp::cli {

std::string CheckPasswordText(const std::string& text) {
    // Checks run empty, then length, then digits, so an empty text gets its own message rather
    // than the length one.
    if (text.empty()) return "Password should be entered!!";
    if (text.size() != 8) return "Password should be 8 characters!!";
    if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return "Only 0 ~ 9 can be filled!!";
    }
    return {};
}

std::string RedactedCommandLine(const std::vector<std::string>& words) {
    constexpr std::string_view kOption = "--password";
    std::string text;
    bool value_next = false;
    // value_next carries over from a bare --password word, so the following word is masked
    // whatever it holds.
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        if (value_next) {
            text += kPasswordMask;
            value_next = false;
        } else if (word.starts_with(kOption) && word.size() > kOption.size() &&
                   word[kOption.size()] == '=') {
            text += std::string(kOption) + "=" + std::string(kPasswordMask);
        } else {
            // A store address may carry a database password.
            text += store::MaskStorePassword(word);
            value_next = word == kOption;
        }
    }
    return text;
}

}  // namespace txisp::cli
