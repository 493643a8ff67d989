// Store addresses as a station meets them: malformed, a wrong password, a
// server that is not there. Each gives a message that names the server and
// the cause and never the password, and leaves nothing behind.

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace txisp::testing {
namespace {

constexpr const char* kSecret = "s3cr3t-w0rd";

TEST(StoreAddress, MalformedAddressesAreRefusedWithoutRepeatingThem) {
    struct Case {
        const char* Address;
        const char* Says;
    };
    const Case cases[] = {
        {"", "empty"},
        {"db.example.com", "neither a postgresql:// URI nor a key=value"},
        {"postgresql://u:s3cr3t-w0rd@[::1/txisp", "does not parse"},
        {"postgresql://u:s3cr3t-w0rd@db/txisp?nonsense=1", "does not parse"},
        {"host=db password=s3cr3t-w0rd bogus", "does not parse"},
        {"host=db password='s3cr3t-w0rd", "does not parse"},
        {"postgresql://db/txisp?password=s3cr3t-w0rd&sslmode=bogus&x", "does not parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Address);
        Result<store::StoreAddress> parsed = store::StoreAddress::Parse(c.Address);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find(c.Says), std::string::npos) << parsed.error();
        EXPECT_EQ(parsed.error().find(kSecret), std::string::npos) << parsed.error();
    }
}

TEST(StoreAddress, ShowsTheServerWithoutThePasswordAndTimesOutAfterFiveSeconds) {
    struct Case {
        const char* Address;
        const char* Display;
        bool HasPassword;
        const char* Timeout;
    };
    const Case cases[] = {
        {"postgresql://station:s3cr3t-w0rd@db.example.com:5433/txisp",
         "postgresql://station@db.example.com:5433/txisp", true, "5"},
        {"postgresql://station@db.example.com/txisp?connect_timeout=12",
         "postgresql://station@db.example.com/txisp", false, "12"},
        {"host=db.example.com dbname=txisp user=station password=s3cr3t-w0rd",
         "postgresql://station@db.example.com/txisp", true, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Address);
        Result<store::StoreAddress> parsed = store::StoreAddress::Parse(c.Address);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->Display(), c.Display);
        EXPECT_EQ(parsed->HasPassword(), c.HasPassword);
        std::string timeout;
        for (const auto& [key, value] : parsed->Parameters()) {
            if (key == "connect_timeout") timeout = value;
        }
        EXPECT_EQ(timeout, c.Timeout);
    }
}

class UnreachableStoreTest : public StoreTest {};

TEST_F(UnreachableStoreTest, AStoreThatCannotBeUsedSaysWhyAndWritesNothing) {
    struct Case {
        const char* Name;
        std::string Address;
        const char* Says;
    };
    const Case cases[] = {
        {"wrong password", server_->Uri(database_, kPasswordRole, kSecret),
         "password authentication failed"},
        {"no server at the socket",
         "postgresql://station@/txisp?host=" + (dir_ / "nothing-here").string(),
         "No such file or directory"},
        {"nothing listening", "postgresql://station:" + std::string(kSecret) + "@127.0.0.1:1/txisp",
         "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        store::PgStoreOptions options = Options();
        options.Address = *store::StoreAddress::Parse(c.Address);
        Result<std::unique_ptr<store::PgUnitStore>> opened = store::PgUnitStore::Open(options);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("cannot be reached"), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find(options.Address.Display()), std::string::npos)
            << opened.error();
        EXPECT_NE(opened.error().find(c.Says), std::string::npos) << opened.error();
        EXPECT_EQ(opened.error().find(kSecret), std::string::npos) << opened.error();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.serial_sequence"), "0");
}

TEST_F(UnreachableStoreTest, TheRightPasswordComesFromThePasswordFile) {
    const std::filesystem::path passwords = dir_ / "pgpass";
    WriteText(passwords, "*:*:*:" + std::string(kPasswordRole) + ":" +
                             std::string(kPasswordRolePassword) + "\n");
    std::filesystem::permissions(
        passwords, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(server_->Execute(database_, "GRANT USAGE ON SCHEMA txisp TO " +
                                                std::string(kPasswordRole) +
                                                "; GRANT ALL ON ALL TABLES IN SCHEMA txisp TO " +
                                                std::string(kPasswordRole)));
    ::setenv("PGPASSFILE", passwords.c_str(), 1);
    store::PgStoreOptions options = Options();
    options.Address = *store::StoreAddress::Parse(server_->Uri(database_, kPasswordRole));
    Result<std::unique_ptr<store::PgUnitStore>> opened = store::PgUnitStore::Open(options);
    ::unsetenv("PGPASSFILE");
    EXPECT_TRUE(opened) << opened.error();
}

}  // namespace
}  // namespace txisp::testing
