// Stations as separate processes against one database, all at once: every
// value given once, and every value that did not become a good unit
// accounted for by a failure record or an abandoned reservation.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store_fixture.h"

namespace txisp::testing {
namespace {

constexpr int kStations = 8;
constexpr int kUnitsEach = 250;

// One station's process: reserves its units, and of them records every
// seventh as failed and leaves every eleventh without an end. Its exit code
// is the number of reservations that failed.
int RunStation(const store::PgStoreOptions& options, const engine::SerialSequence& sequence) {
    Result<std::unique_ptr<store::PgUnitStore>> store = store::PgUnitStore::Open(options);
    if (!store) return 100;
    int failed = 0;
    for (int unit = 1; unit <= kUnitsEach; ++unit) {
        const engine::ReserveResult reserved = (*store)->Reserve(sequence);
        const auto* reservation = std::get_if<engine::SerialReservation>(&reserved);
        if (reservation == nullptr) {
            ++failed;
            continue;
        }
        if (unit % 11 == 0) continue;
        engine::ProductionRecord record;
        record.Station = options.Station;
        record.RollingValue = reservation->Text;
        record.Success = unit % 7 != 0;
        if (!(*store)->Record(record, *reservation)) ++failed;
    }
    return failed;
}

class StationsTest : public StoreTest {};

TEST_F(StationsTest, EightProcessesShareOneSequenceWithoutADuplicateOrAnUnexplainedGap) {
    const engine::SerialSequence sequence =
        Sequence(WriteSettings("fw.INI", "00001000", "00000003", 2));
    std::vector<pid_t> children;
    for (int station = 0; station < kStations; ++station) {
        store::PgStoreOptions options = Options("station" + std::to_string(station));
        options.SpoolFolder = dir_ / ("state" + std::to_string(station));
        std::filesystem::create_directory(*options.SpoolFolder);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(RunStation(options, sequence));
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
    }
    const int total = kStations * kUnitsEach;
    EXPECT_EQ(Scalar("SELECT count(*) || ' ' || count(DISTINCT value) || ' ' || min(value) || ' ' "
                     "|| max(value) FROM txisp.reservation"),
              std::to_string(total) + " " + std::to_string(total) + " 4096 " +
                  std::to_string(4096 + 3 * (total - 1)));
    // No gap: the values are the sequence's, one after the other.
    EXPECT_EQ(Scalar("SELECT count(*) FROM generate_series(4096, " +
                     std::to_string(4096 + 3 * (total - 1)) +
                     ", 3) v WHERE NOT EXISTS (SELECT 1 FROM txisp.reservation WHERE value = v)"),
              "0");
    // Each record names its reservation's value, and the reservation says
    // how its device ended.
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.production_record p JOIN txisp.reservation r ON "
                     "r.id = p.reservation_id WHERE lpad(to_hex(r.value::bigint), 8, '0') <> "
                     "p.rolling_value OR r.state <> p.result"),
              "0");
    EXPECT_EQ(Scalar("SELECT count(DISTINCT rolling_value) FROM txisp.production_record WHERE "
                     "result = 'success'"),
              Scalar("SELECT count(*) FROM txisp.production_record WHERE result = 'success'"));
    // Every value without a good unit: a failure record, or (once its
    // station starts again) an abandoned reservation.
    for (int station = 0; station < kStations; ++station)
        ASSERT_TRUE(OpenStore("station" + std::to_string(station)));
    const int unended = kStations * (kUnitsEach / 11);
    const int failed = kStations * (kUnitsEach / 7 - kUnitsEach / 77);
    EXPECT_EQ(Scalar("SELECT string_agg(state || '=' || n, ' ' ORDER BY state) FROM (SELECT "
                     "state, count(*) n FROM txisp.reservation GROUP BY state) s"),
              "abandoned=" + std::to_string(unended) + " failure=" + std::to_string(failed) +
                  " success=" + std::to_string(total - unended - failed));
}

}  // namespace
}  // namespace txisp::testing
