/*
 * Parses a store address with libpq, keeps its keyword and value pairs for connecting, and builds
 * a display text from those parsed pairs rather than from the input. Parse first refuses empty
 * text or text with no address shape, then lets PQconninfoParse split it. It keeps only the
 * keywords given a value, notes whether a non-empty password came with them and adds a default
 * connect_timeout if none was given. MaskStorePassword serves the error path and callers that
 * quote raw text.
 */
#include "store/store_address.h"

#include <libpq-fe.h>

#include <memory>
#include <regex>

namespace txisp::store {
namespace {

// Returns the first value stored for the keyword, or an empty string when the keyword is absent.
std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& parameters,
                    std::string_view keyword) {
    for (const auto& [key, value] : parameters) {
        if (key == keyword) return value;
    }
    return {};
}

// Built from the parsed parts, never from the text, so that no password can
// slip through.
std::string DisplayOf(const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::string host = ValueOf(parameters, "host");
    if (host.empty()) host = ValueOf(parameters, "hostaddr");
    std::string text = "postgresql://";
    if (const std::string user = ValueOf(parameters, "user"); !user.empty()) text += user + "@";
    text += host.empty() ? "localhost" : host;
    if (const std::string port = ValueOf(parameters, "port"); !port.empty()) text += ":" + port;
    return text + "/" + ValueOf(parameters, "dbname");
}

}  // namespace

std::string MaskStorePassword(std::string_view text) {
    // Masks the part between "user:" and "@" in a URI, so "://app:secret@db" becomes
    // "://app:***@db".
    static const std::regex kUriPassword(R"re((://[^:/@?#\s]*:)[^@\s]*@)re");
    // Matches a key=value password that is either single-quoted, with backslash escapes and
    // possibly no closing quote, or runs to the next whitespace.
    static const std::regex kPairPassword(R"re((password\s*=\s*)('([^'\\]|\\.)*'?|[^\s]*))re",
                                          std::regex::icase);
    static const std::regex kQueryPassword(R"re(([?&]password=)[^&#\s"]*)re", std::regex::icase);
    // The URI form is masked first, then the query parameter form, then the key=value form.
    std::string masked = std::regex_replace(std::string(text), kUriPassword, "$1***@");
    masked = std::regex_replace(masked, kQueryPassword, "$1***");
    return std::regex_replace(masked, kPairPassword, "$1***");
}

bool LooksLikeStoreAddress(std::string_view text) {
    // Any '=' is enough for the key=value shape, so a bare word without one is refused before
    // libpq sees it.
    return text.starts_with("postgresql://") || text.starts_with("postgres://") ||
           text.find('=') != std::string_view::npos;
}

Result<StoreAddress> StoreAddress::Parse(std::string_view text) {
    if (text.empty()) return Result<StoreAddress>::Fail("the store's address is empty");
    if (!LooksLikeStoreAddress(text)) {
        return Result<StoreAddress>::Fail(
            "the store's address is neither a postgresql:// URI nor a key=value connection "
            "string");
    }
    char* error = nullptr;
    // PQconninfoParse needs a NUL-terminated string, which a string_view does not promise.
    const std::string owned(text);
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(owned.c_str(), &error), &PQconninfoFree);
    if (!options) {
        // A null error text is reported as running out of memory. The text is copied before it is
        // freed.
        std::string message = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        // Trailing newlines and spaces are trimmed so the message can be embedded in a longer one.
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        // libpq quotes the address it stumbled on, password and all.
        return Result<StoreAddress>::Fail("the store's address does not parse: " +
                                          MaskStorePassword(message));
    }
    StoreAddress address;
    bool timeout_given = false;
    // libpq's option array ends with an entry whose keyword is null.
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        // A null value means the keyword was not given; skipping it keeps Parameters to what the
        // address states.
        if (option->val == nullptr) continue;
        const std::string keyword = option->keyword;
        address.parameters_.emplace_back(keyword, option->val);
        // An empty password= does not count as carrying a password.
        if (keyword == "password" && *option->val != 0) address.has_password_ = true;
        if (keyword == "connect_timeout") timeout_given = true;
    }
    if (!timeout_given) {
        // The default is added after the loop so that any connect_timeout in the address wins.
        address.parameters_.emplace_back("connect_timeout",
                                         std::string(kDefaultConnectTimeoutSeconds));
    }
    address.display_ = DisplayOf(address.parameters_);
    return address;
}

}  // namespace txisp::store
