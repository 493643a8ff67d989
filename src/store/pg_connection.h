#pragma once

// One connection to the database server, and the rows a statement returns.
// Statements go with their parameters apart from their text (no value is
// ever pasted into SQL).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "store/store_address.h"

struct pg_conn;

namespace txisp::store {

// A NULL is nullopt.
using PgValue = std::optional<std::string>;
using PgRow = std::vector<PgValue>;

struct PgRows {
    std::vector<PgRow> Rows;
};

// Why a statement failed: the server's message and its SQLSTATE; Lost when
// the connection broke (the server away, or the network), so that the
// caller can tell "try again later" from "this will never work".
struct PgError {
    std::string Message;
    std::string SqlState;
    bool Lost = false;
};

class PgConnection {
public:
    // Connected, or why not in libpq's words (which never hold the password).
    static std::variant<std::unique_ptr<PgConnection>, PgError> Open(const StoreAddress& address);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    std::variant<PgRows, PgError> Execute(std::string_view sql,
                                          const std::vector<PgValue>& params = {});
    // Several statements without parameters (a migration).
    std::optional<PgError> ExecuteScript(std::string_view sql);
    bool Broken() const;

private:
    explicit PgConnection(pg_conn* conn) : conn_(conn) {}
    PgError ConnectionError() const;

    pg_conn* conn_;
};

// The SQLSTATEs the store tells apart.
inline constexpr std::string_view kUndefinedTable = "42P01";
inline constexpr std::string_view kInvalidSchemaName = "3F000";
inline constexpr std::string_view kInsufficientPrivilege = "42501";

}  // namespace txisp::store
