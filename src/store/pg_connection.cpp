/*
 * Wraps one libpq connection. Open connects with the address's keyword and value pairs and
 * silences server notices. Execute runs one parameterised statement and copies its result into
 * rows of optional strings. ExecuteScript runs a batch without parameters. Every failure becomes a
 * PgError whose Lost flag is read from the connection's status after the failure.
 */
#include "store/pg_connection.h"

#include <libpq-fe.h>

namespace txisp::store {
namespace {

// libpq's messages end in a newline. Trailing newlines and spaces are cut so the text can sit
// inside a longer message.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

std::variant<std::unique_ptr<PgConnection>, PgError> PgConnection::Open(
    const StoreAddress& address) {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : address.Parameters()) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    // PQconnectdbParams reads both arrays up to their null entry. The final 0 keeps dbname from
    // being expanded as a connection string.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 0);
    // A null PGconn comes only from a failed allocation inside libpq, and it is reported as Lost.
    if (conn == nullptr) return PgError{"out of memory", {}, true};
    if (PQstatus(conn) != CONNECTION_OK) {
        PgError error{Trimmed(PQerrorMessage(conn)), {}, true};
        PQfinish(conn);
        return error;
    }
    // The server's notices ("already exists, skipping") are not for the
    // station's operator.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PgConnection>(new PgConnection(conn));
}

PgConnection::~PgConnection() {
    PQfinish(conn_);
}

bool PgConnection::Broken() const {
    return PQstatus(conn_) != CONNECTION_OK;
}

PgError PgConnection::ConnectionError() const {
    return PgError{Trimmed(PQerrorMessage(conn_)), {}, Broken()};
}

std::variant<PgRows, PgError> PgConnection::Execute(std::string_view sql,
                                                    const std::vector<PgValue>& params) {
    std::vector<const char*> values;
    // A nullopt parameter goes as a null pointer, which the server takes as SQL NULL. With no type
    // array, every parameter goes as text and the server infers its type.
    for (const PgValue& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    const std::string text(sql);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                     nullptr, nullptr, 0),
        &PQclear);
    // A null result means libpq could not send the statement at all, so the connection's own
    // message says why.
    if (!result) return ConnectionError();
    const ExecStatusType status = PQresultStatus(result.get());
    // Only these two statuses count as success. An empty query, a copy mode and every error become
    // a PgError with the SQLSTATE, or an empty one when the server gave none.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        return PgError{Trimmed(PQresultErrorMessage(result.get())), state != nullptr ? state : "",
                       Broken()};
    }
    PgRows rows;
    const int row_count = PQntuples(result.get());
    const int field_count = PQnfields(result.get());
    rows.Rows.reserve(static_cast<std::size_t>(row_count));
    for (int row = 0; row < row_count; ++row) {
        PgRow& out = rows.Rows.emplace_back();
        for (int field = 0; field < field_count; ++field) {
            // PQgetvalue gives an empty string for NULL as well, so PQgetisnull is what tells a
            // NULL apart from an empty text.
            if (PQgetisnull(result.get(), row, field)) {
                out.emplace_back(std::nullopt);
            } else {
                out.emplace_back(PQgetvalue(result.get(), row, field));
            }
        }
    }
    return rows;
}

std::optional<PgError> PgConnection::ExecuteScript(std::string_view sql) {
    const std::string text(sql);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn_, text.c_str()), &PQclear);
    if (!result) return ConnectionError();
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return std::nullopt;
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    return PgError{Trimmed(PQresultErrorMessage(result.get())), state != nullptr ? state : "",
                   Broken()};
}

}  // namespace txisp::store
