#pragma once

// The database schema txisp owns: numbered migrations
// (src/store/migrations/NNNN_*.sql, compiled in) and the table
// txisp.schema_version that says which of them a database has. Only
// `txisp store migrate` changes the schema, with the schema owner's role;
// stations check it and refuse any other version.

#include <string>
#include <vector>

#include "platform/result.h"
#include "store/pg_connection.h"

namespace txisp::store {

struct Migration {
    const char* Name;  // "0001_serials_and_records.sql": its number is its version
    const char* Sql;
};

// Every migration, in order.
const std::vector<Migration>& Migrations();

// The schema version this txisp works with: the last migration's number.
int ToolSchemaVersion();

// What a store finds in a database.
enum class SchemaState { Current, Missing, Older, Newer };

struct SchemaCheck {
    SchemaState State = SchemaState::Missing;
    int DatabaseVersion = 0;
    // For anything but Current: what is wrong and what to run.
    std::string Message;
};

// Reads the database's version; an error when it cannot be read for another
// reason than a missing schema (a lost connection, a role without rights).
std::variant<SchemaCheck, PgError> CheckSchema(PgConnection& connection);

struct MigrationOutcome {
    int FromVersion = 0;
    int ToVersion = 0;
};

// Brings the database to ToolSchemaVersion() in one transaction, taking the
// version table's lock so that two at once take turns. Refuses a database
// whose schema is newer than this txisp.
Result<MigrationOutcome> Migrate(PgConnection& connection);

}  // namespace txisp::store
