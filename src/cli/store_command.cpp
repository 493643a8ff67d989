/*
 * Runs the store migrate command. It parses the --store address, opens a store::PgConnection and
 * applies store::Migrate, turning each failure into ExitCode::StoreUnavailable through
 * ReportFailure with a message that names the store. On success it notes either that the schema
 * was already current or which version step was taken. With --json it also prints a closing object
 * with the store and the before and after versions.
 */
#include "cli/store_command.h"

#include <fmt/core.h>

#include "cli/json_output.h"
#include "store/pg_connection.h"
#include "store/schema.h"
#include "store/store_address.h"

namespace txisp::cli {

ExitCode RunMigrate(const MigrateRequest& request, Reporter& reporter) {
    Result<store::StoreAddress> address = store::StoreAddress::Parse(request.Store);
    if (!address) {
        return ReportFailure(reporter, request.Json,
                             {ExitCode::StoreUnavailable, "--store: " + address.error()});
    }
    auto opened = store::PgConnection::Open(*address);
    // Open yields a variant: a PgError alternative means no connection, and otherwise alternative
    // 0 is dereferenced below for Migrate.
    if (auto* error = std::get_if<store::PgError>(&opened)) {
        return ReportFailure(
            reporter, request.Json,
            {ExitCode::StoreUnavailable,
             "the store " + address->Display() + " cannot be reached: " + error->Message});
    }
    Result<store::MigrationOutcome> migrated = store::Migrate(*std::get<0>(opened));
    if (!migrated) {
        return ReportFailure(reporter, request.Json,
                             {ExitCode::StoreUnavailable,
                              "the store " + address->Display() + ": " + migrated.error()});
    }
    // Equal versions mean Migrate changed nothing; for example, FromVersion 3 and ToVersion 3
    // prints "the schema is at version 3 already".
    if (migrated->FromVersion == migrated->ToVersion) {
        reporter.Note(fmt::format("{}: the schema is at version {} already", address->Display(),
                                  migrated->ToVersion));
    } else {
        reporter.Note(fmt::format("{}: schema version {} to {}", address->Display(),
                                  migrated->FromVersion, migrated->ToVersion));
    }
    // Without --json the note above is the whole report, and the exit code alone signals success.
    if (request.Json) {
        PrintEndingJson(reporter, ExitCode::Success,
                        {{"store", address->Display()},
                         {"schema_version_before", migrated->FromVersion},
                         {"schema_version", migrated->ToVersion}});
    }
    return ExitCode::Success;
}

}  // namespace txisp::cli
