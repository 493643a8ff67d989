#pragma once

// A throw-away PostgreSQL server for the tests and benches of the database
// store: initdb in a fresh folder, listening only on a Unix socket in that
// folder, removed with everything in it when the object goes. Started as the
// user "postgres" (through runuser) when the program runs as root, since the
// server refuses to run as root; as the current user otherwise.
//
// Inside the server every login goes without a password ("trust") except the
// role kPasswordRole, which must give kPasswordRolePassword, so that a test
// can meet a refused password.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace txisp::testing {

inline constexpr std::string_view kPgSuperuser = "postgres";
inline constexpr std::string_view kPasswordRole = "txisp_password_role";
inline constexpr std::string_view kPasswordRolePassword = "right-horse-battery";

enum class Durability {
    // fsync and synchronous commit off: what a test needs, many times faster.
    Relaxed,
    // The server's own defaults: what a measurement must meet.
    Default,
};

class PgServer {
public:
    // Why no server can be started on this machine (its programs are not
    // installed), or empty when one can.
    static std::string MissingReason();

    // A new server, started; an error naming the step that failed and the
    // end of the server's log.
    static Result<std::unique_ptr<PgServer>> Start(Durability durability);

    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // A postgresql:// URI for `database` as `user`; with a password when one
    // is given.
    std::string Uri(std::string_view database, std::string_view user = kPgSuperuser,
                    std::string_view password = {}) const;
    const std::filesystem::path& SocketFolder() const { return folder_; }

    // A fresh database, named after `hint` and made unique.
    Result<std::string> CreateDatabase(std::string_view hint);
    // Runs `sql` (one or more statements) in `database` as the superuser.
    Status Execute(std::string_view database, std::string_view sql) const;
    // The first column of the first row of `sql`'s result, as text.
    Result<std::string> Query(std::string_view database, std::string_view sql) const;

    // Stops the server (fast shutdown), keeping its data; Resume starts it again.
    Status Stop();
    Status Resume();

private:
    PgServer(std::filesystem::path bin, std::filesystem::path folder);
    Status RunTool(const std::string& tool, const std::vector<std::string>& args) const;
    std::string LogTail() const;

    std::filesystem::path bin_;
    std::filesystem::path folder_;
    bool running_ = false;
    int databases_ = 0;
};

// The server every test of one program shares, started by
// PgServerEnvironment; nullptr when none could be started (see
// PgServerSkipReason).
PgServer* SharedPgServer();
std::string PgServerSkipReason();

// Registered in a test program's main or through AddGlobalTestEnvironment:
// starts the shared server before the first test and removes it after the
// last.
void AddPgServerEnvironment();

}  // namespace txisp::testing

// Skips the test when the shared server could not be started because its
// programs are missing; fails it when they are there but the server did not
// start.
#define TXISP_NEED_PG_SERVER()                                                                \
    do {                                                                                      \
        if (::txisp::testing::SharedPgServer() == nullptr) {                                  \
            const std::string txisp_reason = ::txisp::testing::PgServerSkipReason();          \
            if (txisp_reason.rfind("skip: ", 0) == 0) GTEST_SKIP() << txisp_reason.substr(6); \
            FAIL() << txisp_reason;                                                           \
        }                                                                                     \
    } while (false)
