// bench_store: 8 station processes reserving serial numbers from one
// database at once, each through the store's own Reserve (one value per
// transaction), against a server of its own with the server's default
// durability (fsync and synchronous commit on, logged tables).
// Prints the reservations per second over all processes and the 99th
// percentile of one reservation's time.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/pg_connection.h"
#include "store/pg_unit_store.h"
#include "store/schema.h"
#include "support/pg_server.h"

namespace {

using namespace txisp;
using Clock = std::chrono::steady_clock;

// Main expects kProcesses × kEach = 8 × 500 = 4000 timed reservations and fails the run on any
// other count.
constexpr int kProcesses = 8;
constexpr int kEach = 500;

// One process: waits for the start, reserves, writes each reservation's
// time in microseconds to `times`, one per line. Its exit code is the
// number of reservations refused.
int Station(const store::PgStoreOptions& options, const engine::SerialSequence& sequence,
            int start_fd, const std::filesystem::path& times) {
    // The store is opened before the start byte is read, so connecting stays outside the timed
    // loop; exit code 100 marks this failure.
    Result<std::unique_ptr<store::PgUnitStore>> opened = store::PgUnitStore::Open(options);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 100;
    }
    char go = 0;
    // Blocks until main writes the start bytes; each child takes one of the kProcesses bytes. A
    // read that gets no byte exits with 101.
    if (::read(start_fd, &go, 1) != 1) return 101;
    std::vector<std::int64_t> micros;
    micros.reserve(kEach);
    int refused = 0;
    for (int i = 0; i < kEach; ++i) {
        const auto begin = Clock::now();
        const engine::ReserveResult result = (*opened)->Reserve(sequence);
        micros.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count());
        // A refused reservation is still timed, so the times file always has kEach lines when the
        // loop ends.
        if (!std::holds_alternative<engine::SerialReservation>(result)) ++refused;
    }
    std::ofstream out(times);
    for (const std::int64_t us : micros)
        out << us << '\n';
    // Clamping at 99 keeps the refusal count apart from the codes 100 and 101 and inside the exit
    // status range; main treats any nonzero code as a failed process.
    return std::min(refused, 99);
}

}  // namespace

int main() {
    // Returns 77 rather than 1, so a machine without a usable server can be told apart from a
    // failed run.
    if (std::string missing = testing::PgServer::MissingReason(); !missing.empty()) {
        std::fprintf(stderr, "bench_store: %s\n", missing.c_str());
        return 77;
    }
    Result<std::unique_ptr<testing::PgServer>> server =
        testing::PgServer::Start(testing::Durability::Default);
    if (!server) {
        std::fprintf(stderr, "bench_store: %s\n", server.error().c_str());
        return 1;
    }
    Result<std::string> database = (*server)->CreateDatabase("bench");
    if (!database) {
        std::fprintf(stderr, "bench_store: %s\n", database.error().c_str());
        return 1;
    }
    const store::StoreAddress address = *store::StoreAddress::Parse((*server)->Uri(*database));
    {
        auto connection = store::PgConnection::Open(address);
        // The inner scope closes this migration connection before any process is forked; a variant
        // not holding index 0 means the open failed.
        if (connection.index() != 0 || !store::Migrate(*std::get<0>(connection))) {
            std::fprintf(stderr, "bench_store: cannot make the schema\n");
            return 1;
        }
    }
    const std::filesystem::path folder = (*server)->SocketFolder();
    const std::filesystem::path settings = folder / "fw.INI";
    // The rolling-code settings the sequence names, written once before forking so every child
    // reads the same file.
    std::ofstream(settings) << "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=2\r\n"
                               "Count=00000000\r\nStep=00000001\r\n";
    engine::SerialSequence sequence;
    sequence.Product = "bench";
    sequence.SettingsFile = settings;

    int start[2];
    if (::pipe(start) != 0) return 1;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child gets its own spool folder and station name, bench0 to bench7; its times file
        // lands there and is read back after the wait.
        const std::filesystem::path spool = folder / ("state" + std::to_string(p));
        std::filesystem::create_directory(spool);
        store::PgStoreOptions options{address, "bench" + std::to_string(p), "bench-host", false,
                                      spool};
        const pid_t child = ::fork();
        // The child closes the write end and leaves through _exit, so it runs no exit handlers or
        // destructors copied from the parent.
        if (child == 0) {
            ::close(start[1]);
            ::_exit(Station(options, sequence, start[0], spool / "times"));
        }
        children.push_back(child);
    }
    ::close(start[0]);
    // Every process connected before the clock starts.
    ::usleep(500'000);
    // The clock starts before the start bytes are written, so the wall time covers every
    // reservation up to the slowest child's exit.
    const auto begin = Clock::now();
    const std::string go(kProcesses, 'g');
    if (::write(start[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) return 1;
    int failures = 0;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // A process killed by a signal or exiting with any nonzero code counts as a failure.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<std::int64_t> micros;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(folder / ("state" + std::to_string(p)) / "times");
        for (std::int64_t us; in >> us;)
            micros.push_back(us);
    }
    if (failures != 0 || micros.size() != static_cast<std::size_t>(kProcesses * kEach)) {
        std::fprintf(stderr, "bench_store: %d processes failed, %zu reservations timed\n", failures,
                     micros.size());
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    // The index is p × (n − 1), truncated: with 4000 times, 0.99 × 3999 = 3959.01 gives element
    // 3959. Dividing by 1000 turns microseconds into milliseconds.
    const auto percentile = [&micros](double p) {
        return static_cast<double>(micros[static_cast<std::size_t>(p * (micros.size() - 1))]) /
               1000.0;
    };
    std::printf("store_processes %d\n", kProcesses);
    std::printf("store_allocs %zu\n", micros.size());
    std::printf("store_alloc_p50_ms %.2f\n", percentile(0.50));
    // Reservations per second over all processes together, from the one wall time measured in
    // main.
    std::printf("store_allocs_per_s %.0f\n", static_cast<double>(micros.size()) / seconds);
    std::printf("store_alloc_p99_ms %.2f\n", percentile(0.99));
    return 0;
}
