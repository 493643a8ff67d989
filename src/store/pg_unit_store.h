#pragma once

// The unit store every station of a factory shares: serial-number sequences,
// reservations and production records in a PostgreSQL database whose schema
// `txisp store migrate` made (docs/store.md).
//
// A reservation is one statement in a transaction of its own: it moves the
// product's sequence row on and inserts the reservation row, so the
// database's row lock orders every station, process and thread, and a value
// is taken exactly once. A record that cannot reach the database goes to the
// spool in the state folder and is written when the database answers again
// (at the next Ready, Reserve, Record or CheckSequence, or the next start).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/unit_store.h"
#include "store/pg_connection.h"
#include "store/record_spool.h"
#include "store/store_address.h"

namespace txisp::store {

struct PgStoreOptions {
    StoreAddress Address;
    // Who takes the values: kept with each reservation.
    std::string Station;
    std::string Host;
    // Whether the runs are simulated: their records are marked so.
    bool Simulated = false;
    // Where records wait while the database is away; without it such a
    // record is an error.
    std::optional<std::filesystem::path> SpoolFolder;
};

class PgUnitStore final : public engine::UnitStore {
public:
    // Connects, checks the schema, writes what the spool holds and marks this
    // station's reservations of earlier sessions that never ended as
    // abandoned. An error names the server (never the password) and the
    // cause: unreachable, refused login, a schema to migrate.
    static Result<std::unique_ptr<PgUnitStore>> Open(PgStoreOptions options);
    // The same, left for the first Ready to do: a window starts without the
    // server and tells the operator at Start.
    static std::unique_ptr<PgUnitStore> OpenLater(PgStoreOptions options);

    // Opens the store if that has not been done yet, writes waiting
    // records, and asks the server for an answer.
    Status Ready() override;
    std::optional<engine::ReserveFailure> CheckSequence(
        const engine::SerialSequence& sequence) override;
    engine::ReserveResult Reserve(const engine::SerialSequence& sequence) override;
    Status Record(const engine::ProductionRecord& record,
                  const std::optional<engine::SerialReservation>& reservation) override;

    // Writes the spool's records now; how many were written.
    Result<std::size_t> WriteSpool();

    const std::string& Session() const { return session_; }

private:
    explicit PgUnitStore(PgStoreOptions options);

    // A connection of the pool, or why none.
    std::variant<std::unique_ptr<PgConnection>, PgError> Take();
    void Give(std::unique_ptr<PgConnection> connection);
    // Runs `work` on a connection of the pool and, when that connection
    // turns out lost (a pooled one may have outlived a restart of the
    // server), once more on a fresh one. The error of the last try.
    std::optional<PgError> OnConnection(
        const std::function<std::optional<PgError>(PgConnection&)>& work);
    // The first connection's work: the schema checked, the spool written,
    // earlier sessions' unended reservations marked. Done once.
    std::optional<PgError> OpenOnce();
    // What every use does first: OpenOnce, then the spool written if the
    // database answers.
    std::optional<PgError> Reach();
    std::optional<PgError> SeedOnce(PgConnection& connection,
                                    const engine::SerialSequence& sequence,
                                    const engine::SerialSeed& seed);
    std::optional<PgError> MarkAbandoned(PgConnection& connection);
    void WriteSpoolIfAny();
    std::string NextRecordKey();
    std::string Unreachable(const PgError& error) const;
    engine::ReserveFailure Refusal(const PgError& error, std::string_view tail) const;

    PgStoreOptions options_;
    std::string session_;
    std::optional<RecordSpool> spool_;
    std::atomic<std::uint64_t> records_{0};

    std::mutex open_mutex_;
    bool opened_ = false;

    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<PgConnection>> idle_;

    std::mutex seeded_mutex_;
    std::set<std::pair<std::string, bool>> seeded_;
};

}  // namespace txisp::store
