/*
 * Checks and upgrades the txisp schema in a PostgreSQL database against the numbered migrations
 * compiled into the tool. CheckSchema only reads the highest recorded version and sorts the
 * database into Missing, Older, Newer or Current, each with a message saying what to run. Migrate
 * does the upgrade in one transaction. It creates the schema and version table if absent, locks
 * that table, reads the version under the lock, then runs and records each later migration before
 * committing. Both read the version with the same query, kReadVersion.
 */
#include "store/schema.h"

#include <cstdlib>

namespace txisp::store {
namespace {

// atoi reads only the leading digits, so "0001_serials_and_records.sql" gives 1; a name without
// leading digits gives 0.
int VersionOf(const Migration& migration) {
    return std::atoi(migration.Name);
}

// coalesce turns an empty version table into 0, so one row always comes back while the table
// exists.
constexpr const char* kReadVersion = "SELECT coalesce(max(version), 0) FROM txisp.schema_version";

std::string MigrateHint() {
    return "run `txisp store migrate --store URI` with the schema owner's role";
}

}  // namespace

int ToolSchemaVersion() {
    // With no migrations compiled in the tool's version is 0, which CheckSchema treats like a
    // database without a schema.
    return Migrations().empty() ? 0 : VersionOf(Migrations().back());
}

std::variant<SchemaCheck, PgError> CheckSchema(PgConnection& connection) {
    std::variant<PgRows, PgError> read = connection.Execute(kReadVersion);
    SchemaCheck check;
    if (auto* error = std::get_if<PgError>(&read)) {
        // Only a missing table or missing schema means "not migrated yet"; any other failure, such
        // as lost rights or a lost connection, goes back to the caller unchanged.
        if (error->SqlState != kUndefinedTable && error->SqlState != kInvalidSchemaName)
            return *error;
        check.State = SchemaState::Missing;
        check.Message = "the database has no txisp schema: " + MigrateHint();
        return check;
    }
    const PgRows& rows = std::get<PgRows>(read);
    // The value_or("0") covers a NULL cell, and atoi gives 0 for anything non-numeric, so both
    // read as no schema.
    check.DatabaseVersion = std::atoi(rows.Rows.at(0).at(0).value_or("0").c_str());
    const int tool = ToolSchemaVersion();
    const std::string versions = "the database's txisp schema is version " +
                                 std::to_string(check.DatabaseVersion) + ", this txisp's is " +
                                 std::to_string(tool);
    // Version 0 can also come from a table with no rows, left behind when the transaction that
    // created it was never followed by a recorded migration.
    if (check.DatabaseVersion == 0) {
        check.State = SchemaState::Missing;
        check.Message = "the database has no txisp schema: " + MigrateHint();
    } else if (check.DatabaseVersion < tool) {
        check.State = SchemaState::Older;
        check.Message = versions + ": " + MigrateHint();
    } else if (check.DatabaseVersion > tool) {
        check.State = SchemaState::Newer;
        check.Message = versions +
                        ": use the txisp that ran `txisp store migrate` last, or a "
                        "newer one";
    } else {
        check.State = SchemaState::Current;
    }
    return check;
}

Result<MigrationOutcome> Migrate(PgConnection& connection) {
    // Every failure after BEGIN rolls back first, so none of the schema creation or partial
    // migrations survive. The rollback's own error is ignored because the first error is the one
    // reported.
    const auto fail = [&connection](const std::string& what, const PgError& error) {
        (void)connection.ExecuteScript("ROLLBACK");
        return Result<MigrationOutcome>::Fail(what + ": " + error.Message);
    };
    if (auto error =
            connection.ExecuteScript("BEGIN;"
                                     "CREATE SCHEMA IF NOT EXISTS txisp;"
                                     "CREATE TABLE IF NOT EXISTS txisp.schema_version ("
                                     "  version integer PRIMARY KEY,"
                                     "  name text NOT NULL,"
                                     "  applied_at timestamptz NOT NULL DEFAULT now());"
                                     "LOCK TABLE txisp.schema_version IN ACCESS EXCLUSIVE MODE;")) {
        return fail("create the schema", *error);
    }
    std::variant<PgRows, PgError> read = connection.Execute(kReadVersion);
    if (auto* error = std::get_if<PgError>(&read)) return fail("read the schema version", *error);
    MigrationOutcome outcome;
    // Read after the lock, so the starting version cannot change before this transaction ends.
    outcome.FromVersion = std::atoi(std::get<PgRows>(read).Rows.at(0).at(0).value_or("0").c_str());
    outcome.ToVersion = ToolSchemaVersion();
    // Refusing a newer database rolls back so that the empty schema and table steps do not commit
    // either.
    if (outcome.FromVersion > outcome.ToVersion) {
        (void)connection.ExecuteScript("ROLLBACK");
        return Result<MigrationOutcome>::Fail(
            "the database's txisp schema is version " + std::to_string(outcome.FromVersion) +
            ", newer than this txisp's " + std::to_string(outcome.ToVersion) +
            ": nothing was changed; migrate with the newer txisp");
    }
    // Runs migrations in the order Migrations() gives. For example, from version 2 with migrations
    // 1 to 4, only 3 and 4 run. When the versions are equal nothing runs and the commit only keeps
    // the schema and table.
    for (const Migration& migration : Migrations()) {
        if (VersionOf(migration) <= outcome.FromVersion) continue;
        if (auto error = connection.ExecuteScript(migration.Sql))
            return fail(std::string("migration ") + migration.Name, *error);
        // Each version is recorded in the same transaction as its SQL, so the table never claims a
        // migration that was rolled back.
        std::variant<PgRows, PgError> noted =
            connection.Execute("INSERT INTO txisp.schema_version (version, name) VALUES ($1, $2)",
                               {std::to_string(VersionOf(migration)), std::string(migration.Name)});
        if (auto* error = std::get_if<PgError>(&noted))
            return fail(std::string("note migration ") + migration.Name, *error);
    }
    if (auto error = connection.ExecuteScript("COMMIT")) return fail("commit", *error);
    return outcome;
}

}  // namespace txisp::store
