// The schema txisp owns: migrations that run once, stations that refuse any
// other version with the command to run, and the station role exactly as
// docs/store.md creates it - enough to reserve and record, nothing more.

#include <gtest/gtest.h>

#include <regex>

#include "store_fixture.h"

namespace txisp::testing {
namespace {

class SchemaTest : public StoreTest {};

// SetUp has already migrated once, so a second run must report no version change. It must also
// leave exactly one schema_version row per migration.
TEST_F(SchemaTest, MigratingAgainChangesNothing) {
    Result<store::MigrationOutcome> again = store::Migrate(*Connect());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->FromVersion, store::ToolSchemaVersion());
    EXPECT_EQ(again->ToVersion, store::ToolSchemaVersion());
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.schema_version"),
              std::to_string(store::Migrations().size()));
}

// Each case breaks the schema, then Open must fail with text that names the cause and the migrate
// command.
TEST_F(SchemaTest, StationsRefuseAMissingOrNewerSchemaNamingTheCommand) {
    struct Case {
        const char* Name;
        const char* Sql;
        const char* Says;
    };
    const Case cases[] = {
        {"no schema", "DROP SCHEMA txisp CASCADE", "has no txisp schema"},
        {"no migration noted", "DELETE FROM txisp.schema_version", "has no txisp schema"},
        {"newer", "INSERT INTO txisp.schema_version VALUES (9999, '9999_later.sql')",
         "version 9999, this txisp's is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(server_->Execute(database_, c.Sql));
        Result<std::unique_ptr<store::PgUnitStore>> opened = store::PgUnitStore::Open(Options());
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.Says), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find("txisp store migrate"), std::string::npos) << opened.error();
        // Put back for the next case.
        ASSERT_TRUE(server_->Execute(database_, "DROP SCHEMA IF EXISTS txisp CASCADE"));
        ASSERT_TRUE(store::Migrate(*Connect()));
    }
}

TEST_F(SchemaTest, MigrateRefusesANewerSchemaAndChangesNothing) {
    ASSERT_TRUE(server_->Execute(
        database_, "INSERT INTO txisp.schema_version VALUES (9999, '9999_later.sql')"));
    Result<store::MigrationOutcome> refused = store::Migrate(*Connect());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("newer"), std::string::npos) << refused.error();
    // The refused migration left the newer version row in place.
    EXPECT_EQ(Scalar("SELECT max(version) FROM txisp.schema_version"), "9999");
}

// The ```sql blocks of docs/store.md's set-up section, in order.
std::vector<std::string> SetUpBlocks() {
    // The blocks are taken from the set-up heading onward; if the heading is gone, find gives npos
    // and substr throws std::out_of_range.
    const std::string doc = ReadText(SourceDir() / "docs" / "store.md");
    const std::string section = doc.substr(doc.find("## Setting up the database"));
    std::vector<std::string> blocks;
    // The capture runs up to the next three backticks, so a block containing any backtick is not
    // matched.
    static const std::regex kBlock("```sql\n([^`]*)```");
    for (std::sregex_iterator it(section.begin(), section.end(), kBlock), end; it != end; ++it)
        blocks.push_back((*it)[1]);
    return blocks;
}

std::string OnDatabase(const std::string& sql, const std::string& database) {
    // Points the documented statements at the test's throwaway database. The \b keeps a name such
    // as txisp_owner from matching, since the underscore continues the word.
    return std::regex_replace(sql, std::regex("DATABASE txisp\\b"), "DATABASE " + database);
}

// Statement by statement, as psql runs them: CREATE DATABASE cannot share a
// transaction.
void RunAsAdministrator(PgServer& server, const std::string& database, const std::string& sql) {
    std::size_t start = 0;
    // Splits on ";\n"; any text after the last ";\n" is not run. Each statement is sent on its
    // own, and the first failure stops the test with that statement named.
    for (std::size_t end; (end = sql.find(";\n", start)) != std::string::npos; start = end + 2) {
        const std::string statement = sql.substr(start, end - start);
        const Status done = server.Execute(database, statement);
        ASSERT_TRUE(done) << statement << ": " << done.message();
    }
}

// Follows docs/store.md end to end: the first block as administrator on the postgres database,
// Migrate as txisp_owner, then the second block inside the new database. A store opened as
// txisp_station must then reserve and record, while each forbidden statement fails for want of
// privilege.
TEST_F(SchemaTest, TheDocumentedStationRoleReservesAndRecordsButDeletesAndAltersNothing) {
    const std::vector<std::string> blocks = SetUpBlocks();
    ASSERT_EQ(blocks.size(), 2u) << "the owner's block and the station's";
    const std::string database = "documented_" + database_;
    RunAsAdministrator(*server_, "postgres", OnDatabase(blocks[0], database));
    auto owner = store::PgConnection::Open(
        *store::StoreAddress::Parse(server_->Uri(database, "txisp_owner")));
    // Alternative 0 holds the connection and alternative 1 a PgError.
    ASSERT_EQ(owner.index(), 0u) << std::get<store::PgError>(owner).Message;
    Result<store::MigrationOutcome> migrated = store::Migrate(*std::get<0>(owner));
    ASSERT_TRUE(migrated) << migrated.error();
    RunAsAdministrator(*server_, database, OnDatabase(blocks[1], database));

    store::PgStoreOptions options = Options();
    options.Address = *store::StoreAddress::Parse(server_->Uri(database, "txisp_station"));
    Result<std::unique_ptr<store::PgUnitStore>> station = store::PgUnitStore::Open(options);
    ASSERT_TRUE(station) << station.error();
    const engine::ReserveResult reserved =
        (*station)->Reserve(Sequence(WriteSettings("fw.INI", "0010", "0001")));
    ASSERT_TRUE(std::holds_alternative<engine::SerialReservation>(reserved))
        << std::get<engine::ReserveFailure>(reserved).Message;
    engine::ProductionRecord record;
    record.Success = true;
    record.RollingValue = "0010";
    ASSERT_TRUE((*station)->Record(record, std::get<engine::SerialReservation>(reserved)));
    EXPECT_EQ(server_->Query(database, "SELECT state FROM txisp.reservation").value(), "success");
    // No spool file in the folder from Options shows that the record reached the database.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "store-spool.jsonl"));

    auto as_station = store::PgConnection::Open(options.Address);
    ASSERT_EQ(as_station.index(), 0u);
    store::PgConnection& connection = *std::get<0>(as_station);
    for (const char* forbidden : {
             "DELETE FROM txisp.production_record",
             "DELETE FROM txisp.reservation",
             "UPDATE txisp.serial_sequence SET step = 2",
             "UPDATE txisp.production_record SET result = 'success'",
             "TRUNCATE txisp.reservation",
             "CREATE TABLE txisp.extra (x integer)",
             "DROP TABLE txisp.production_record",
             "ALTER TABLE txisp.reservation DROP CONSTRAINT "
             "reservation_product_simulated_value_key",
             "INSERT INTO txisp.schema_version VALUES (9999, 'x')",
         }) {
        SCOPED_TRACE(forbidden);
        std::variant<store::PgRows, store::PgError> done = connection.Execute(forbidden);
        // Alternative 1 is the PgError; each statement must fail for lack of privilege, not for
        // any other reason.
        ASSERT_EQ(done.index(), 1u);
        EXPECT_EQ(std::get<store::PgError>(done).SqlState, store::kInsufficientPrivilege)
            << std::get<store::PgError>(done).Message;
    }
}

}  // namespace
}  // namespace txisp::testing
