#pragma once

// Where a database store is: a postgresql:// URI or libpq's key=value
// connection string, as --store, TXISP_STORE, a service config or a prepared
// tool's [Station] Store give it. The password it may carry never leaves this
// object: every text made from an address for a person names the server
// without it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace txisp::store {

// How long a connection may take unless the address says otherwise.
inline constexpr std::string_view kDefaultConnectTimeoutSeconds = "5";

class StoreAddress {
public:
    // The address parsed as libpq parses it; an error saying what is wrong
    // with it (without repeating it, since it may hold a password). An empty
    // text is refused: it would silently mean the local default server.
    static Result<StoreAddress> Parse(std::string_view text);

    // "postgresql://user@host:port/database": what messages call the server.
    const std::string& Display() const { return display_; }
    bool HasPassword() const { return has_password_; }
    // The keywords and values for PQconnectdbParams, connect_timeout included.
    const std::vector<std::pair<std::string, std::string>>& Parameters() const {
        return parameters_;
    }

private:
    std::vector<std::pair<std::string, std::string>> parameters_;
    std::string display_;
    bool has_password_ = false;
};

// `text` with any password in it (a URI's "user:PASSWORD@", a
// "password=..." pair) replaced by "***": for messages and logs that quote
// what the user gave, well-formed or not.
std::string MaskStorePassword(std::string_view text);

// Whether `text` looks like a database address rather than a word given by
// mistake: a postgresql:// or postgres:// URI or a key=value string.
bool LooksLikeStoreAddress(std::string_view text);

}  // namespace txisp::store
