/*
 * Starts a throwaway PostgreSQL server for tests in a fresh temporary folder, using the server
 * programs found by ServerBinFolder, and drives it by spawning initdb and pg_ctl, switched to the
 * postgres user when running as root. Start initialises the cluster, rewrites client
 * authentication and appends settings so the server listens only on a Unix socket in that folder,
 * then starts it and creates a password role. SQL runs through short-lived libpq connections built
 * from Uri. A gtest environment starts one shared server before the tests and records why it could
 * not, so tests can skip.
 */
#include "support/pg_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace txisp::testing {
namespace fs = std::filesystem;
namespace {

bool IsProgram(const fs::path& file) {
    return ::access(file.c_str(), X_OK) == 0;
}

bool HasServerTools(const fs::path& bin) {
    return IsProgram(bin / "initdb") && IsProgram(bin / "pg_ctl") && IsProgram(bin / "postgres");
}

// TXISP_PG_BINDIR, else the newest of Debian's /usr/lib/postgresql/<major>/bin.
std::optional<fs::path> ServerBinFolder() {
    // A set but unusable TXISP_PG_BINDIR gives nullopt without falling back to the system folders;
    // an empty value counts as unset.
    if (const char* given = std::getenv("TXISP_PG_BINDIR"); given != nullptr && *given != 0) {
        return HasServerTools(given) ? std::optional<fs::path>(given) : std::nullopt;
    }
    std::error_code error;
    int best_major = -1;
    std::optional<fs::path> best;
    // The error code makes a missing folder end the loop with nullopt instead of throwing; atoi
    // reads a non-numeric name as 0, and "16" beats "15".
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const int major = std::atoi(entry.path().filename().c_str());
        if (major > best_major && HasServerTools(entry.path() / "bin")) {
            best_major = major;
            best = entry.path() / "bin";
        }
    }
    return best;
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `args` with standard output and error appended to `log`; its exit status.
int Spawn(const std::vector<std::string>& args, const fs::path& log) {
    // Descriptor 1 opens the log for appending and 2 is duplicated from it, so both streams share
    // one offset; 0 reads /dev/null so a child never waits for input.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 stands for a spawn failure, a wait error other than EINTR, or a child ended by a signal.
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Connection {
    explicit Connection(const std::string& uri) : conn(PQconnectdb(uri.c_str())) {}
    // PQfinish runs on every return path of RunSql, including a failed connect, which libpq also
    // needs to free.
    ~Connection() { PQfinish(conn); }
    PGconn* conn;
};

Result<std::string> RunSql(const std::string& uri, std::string_view sql) {
    Connection connection(uri);
    if (PQstatus(connection.conn) != CONNECTION_OK)
        return Result<std::string>::Fail(PQerrorMessage(connection.conn));
    PQsetNoticeProcessor(
        connection.conn, [](void*, const char*) {}, nullptr);
    PGresult* result = PQexec(connection.conn, std::string(sql).c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string value;
    // Only the first column of the first row is returned; a command without rows gives an empty
    // string. The error text is copied before PQclear frees the result.
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0)
        value = PQgetvalue(result, 0, 0);
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return Result<std::string>::Fail(message);
    return value;
}

}  // namespace

// An empty string means Start can proceed; under root the postgres user must exist because RunTool
// switches to it.
std::string PgServer::MissingReason() {
    if (!ServerBinFolder()) {
        return "no PostgreSQL server programs (initdb, pg_ctl, postgres) in "
               "/usr/lib/postgresql/*/bin or TXISP_PG_BINDIR: scripts/install-deps.sh installs "
               "them";
    }
    if (RunningAsRoot() && ::getpwnam("postgres") == nullptr)
        return "running as root without a user \"postgres\" to run the server as";
    return {};
}

PgServer::PgServer(fs::path bin, fs::path folder)
    : bin_(std::move(bin)), folder_(std::move(folder)) {}

// Immediate mode stops without waiting for clients; the folder with data and logs is removed
// either way, errors ignored.
PgServer::~PgServer() {
    if (running_) {
        (void)RunTool("pg_ctl",
                      {"-D", (folder_ / "data").string(), "-m", "immediate", "-w", "stop"});
    }
    std::error_code error;
    fs::remove_all(folder_, error);
}

// PostgreSQL's server tools refuse to run as root, hence runuser. A failure message carries the
// exit code and the tail of both logs.
Status PgServer::RunTool(const std::string& tool, const std::vector<std::string>& args) const {
    std::vector<std::string> command;
    if (RunningAsRoot()) command = {"runuser", "-u", "postgres", "--"};
    command.push_back((bin_ / tool).string());
    command.insert(command.end(), args.begin(), args.end());
    const int code = Spawn(command, folder_ / "tools.log");
    if (code == 0) return Status::Ok();
    return Status::Fail(tool + " ended with " + std::to_string(code) + ":\n" + LogTail());
}

std::string PgServer::LogTail() const {
    std::string text = ReadAll(folder_ / "tools.log") + ReadAll(folder_ / "server.log");
    constexpr std::size_t kTail = 3000;
    // 5000 characters of logs keep characters 2000 to 4999.
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

Result<std::unique_ptr<PgServer>> PgServer::Start(Durability durability) {
    using R = Result<std::unique_ptr<PgServer>>;
    if (std::string missing = MissingReason(); !missing.empty()) return R::Fail(missing);
    std::string pattern = (fs::temp_directory_path() / "txisp-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return R::Fail("mkdtemp failed");
    std::unique_ptr<PgServer> server(new PgServer(*ServerBinFolder(), pattern));
    if (RunningAsRoot()) {
        const passwd* user = ::getpwnam("postgres");
        if (::chown(pattern.c_str(), user->pw_uid, user->pw_gid) != 0)
            return R::Fail("cannot give " + pattern + " to the user postgres");
    }
    const fs::path data = server->folder_ / "data";
    if (Status made = server->RunTool(
            "initdb", {"-D", data.string(), "-U", std::string(kPgSuperuser), "-A", "trust", "-E",
                       "UTF8", "--locale=C", "--no-sync", "--no-instructions"});
        !made) {
        return made;
    }
    // The file is replaced; lines match in order, so the password role's scram-sha-256 line must
    // precede the line trusting every other role.
    std::ofstream hba(data / "pg_hba.conf", std::ios::trunc);
    hba << "local all " << kPasswordRole << " scram-sha-256\nlocal all all trust\n";
    hba.close();
    // Appended settings override earlier ones; an empty listen_addresses disables TCP, so clients
    // reach the server only through the socket in the folder.
    std::ofstream conf(data / "postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = ''\nunix_socket_directories = '" << server->folder_.string()
         << "'\nport = 5432\nmax_connections = 200\n";
    if (durability == Durability::Relaxed)
        conf << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
    conf.close();
    // On failure the returned error drops server, whose destructor stops it and deletes the
    // folder.
    if (Status started = server->Resume(); !started) return started;
    if (Status role = server->Execute("postgres", "CREATE ROLE " + std::string(kPasswordRole) +
                                                      " LOGIN PASSWORD '" +
                                                      std::string(kPasswordRolePassword) + "'");
        !role) {
        return role;
    }
    return R(std::move(server));
}

Status PgServer::Stop() {
    if (!running_) return Status::Ok();
    Status stopped =
        RunTool("pg_ctl", {"-D", (folder_ / "data").string(), "-m", "fast", "-w", "stop"});
    // running_ changes only when pg_ctl succeeds, so after a failed stop the destructor tries
    // again in immediate mode.
    if (stopped) running_ = false;
    return stopped;
}

Status PgServer::Resume() {
    if (running_) return Status::Ok();
    Status started =
        RunTool("pg_ctl", {"-D", (folder_ / "data").string(), "-l",
                           (folder_ / "server.log").string(), "-w", "-t", "60", "start"});
    if (started) running_ = true;
    return started;
}

std::string PgServer::Uri(std::string_view database, std::string_view user,
                          std::string_view password) const {
    std::string uri = "postgresql://" + std::string(user);
    if (!password.empty()) uri += ":" + std::string(password);
    return uri + "@/" + std::string(database) + "?host=" + folder_.string();
}

// Letters are lowered and other characters become underscores, then the name is cut to 40 and
// numbered, so the hint "My Test" as the third database gives my_test_3.
Result<std::string> PgServer::CreateDatabase(std::string_view hint) {
    std::string name;
    for (const char c : hint) {
        name +=
            std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    }
    name = name.substr(0, 40) + "_" + std::to_string(++databases_);
    if (Status made = Execute("postgres", "CREATE DATABASE " + name); !made) return made;
    return name;
}

Status PgServer::Execute(std::string_view database, std::string_view sql) const {
    return RunSql(Uri(database), sql).status();
}

Result<std::string> PgServer::Query(std::string_view database, std::string_view sql) const {
    return RunSql(Uri(database), sql);
}

namespace {

// Stays null when the server could not start, and shared_reason then says why.
std::unique_ptr<PgServer> shared_server;
std::string shared_reason;

class PgServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::string missing = PgServer::MissingReason(); !missing.empty()) {
            shared_reason = "skip: " + missing;
            return;
        }
        Result<std::unique_ptr<PgServer>> started = PgServer::Start(Durability::Relaxed);
        if (!started) {
            shared_reason = "the test server did not start: " + started.error();
            return;
        }
        shared_server = std::move(*started);
    }
    void TearDown() override { shared_server.reset(); }
};

}  // namespace

PgServer* SharedPgServer() {
    return shared_server.get();
}

std::string PgServerSkipReason() {
    return shared_reason;
}

// gtest takes ownership of the environment and runs its SetUp before the first test, so this must
// be called before RUN_ALL_TESTS.
void AddPgServerEnvironment() {
    ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);
}

}  // namespace txisp::testing
