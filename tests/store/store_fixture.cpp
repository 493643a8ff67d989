/*
 * Gives each test a database of its own on the one shared server, named after the test and
 * migrated in SetUp before the test body runs. The helpers then build what tests feed the store: a
 * rolling settings file in the test's temporary folder, a sequence naming that file, and store
 * options whose address is the test database as the superuser. Connect and Scalar reach the same
 * database directly, so tests can check its tables.
 */
#include "store_fixture.h"

#include "platform/ini_profile.h"

namespace txisp::testing {
namespace {

// The comma expression registers the server environment during static initialisation, before gtest
// starts running tests.
[[maybe_unused]] const bool kServerForEveryTest = (AddPgServerEnvironment(), true);

}  // namespace

void StoreTest::SetUp() {
    TXISP_NEED_PG_SERVER();
    server_ = SharedPgServer();
    // The database is named from the running test's name; the name CreateDatabase returns is the
    // one kept in database_ and used everywhere after.
    Result<std::string> made =
        server_->CreateDatabase(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(made) << made.error();
    database_ = *made;
    Result<store::MigrationOutcome> migrated = store::Migrate(*Connect());
    // Every test starts from a schema already at this txisp's version, so tests that break it must
    // put it back themselves.
    ASSERT_TRUE(migrated) << migrated.error();
}

std::filesystem::path StoreTest::WriteSettings(const std::string& name, const std::string& count,
                                               const std::string& step, int word_length) {
    const std::filesystem::path file = dir_ / name;
    // CRLF lines under one section, with Address fixed at 0x0800; for example, ("fw.INI", "0010",
    // "0001") writes Word_Length=1, Count=0010 and Step=0001.
    WriteText(file,
              "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=" + std::to_string(word_length) +
                  "\r\nCount=" + count + "\r\nStep=" + step + "\r\n");
    return file;
}

engine::SerialSequence StoreTest::Sequence(const std::filesystem::path& settings,
                                           const std::string& product) const {
    engine::SerialSequence sequence;
    sequence.Product = product;
    sequence.SettingsFile = settings;
    return sequence;
}

std::string StoreTest::Uri(std::string_view user) const {
    return server_->Uri(database_, user);
}

store::PgStoreOptions StoreTest::Options(const std::string& station) const {
    store::PgStoreOptions options{*store::StoreAddress::Parse(Uri()), station, "host-a", false,
                                  dir_.path()};
    return options;
}

std::unique_ptr<store::PgUnitStore> StoreTest::OpenStore(const std::string& station) const {
    Result<std::unique_ptr<store::PgUnitStore>> opened = store::PgUnitStore::Open(Options(station));
    // EXPECT rather than ASSERT, so a failure still returns nullptr and the caller's ASSERT_TRUE
    // stops the test.
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
}

std::unique_ptr<store::PgConnection> StoreTest::Connect() const {
    auto opened = store::PgConnection::Open(*store::StoreAddress::Parse(Uri()));
    if (auto* error = std::get_if<store::PgError>(&opened)) {
        ADD_FAILURE() << error->Message;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

std::string StoreTest::Scalar(const std::string& sql) const {
    Result<std::string> value = server_->Query(database_, sql);
    EXPECT_TRUE(value) << sql << ": " << value.error();
    // On error the failure is already recorded and an empty string is returned, which then also
    // fails the caller's comparison.
    return value ? *value : std::string();
}

}  // namespace txisp::testing
