/*
 * Keeps serial-number reservations and production records in a PostgreSQL store through a pool of
 * connections. Work runs through OnConnection, which takes an idle connection or opens one, tries
 * once more when the first attempt lost its connection, and gives healthy connections back. Each
 * reservation or record first reaches the store. The first successful reach checks the schema,
 * writes spooled records and marks as abandoned the reservations this station and host left in
 * other sessions. Rows that cannot be written go to the optional spool, which later reaches drain.
 */
#include "store/pg_unit_store.h"

#include <unistd.h>

#include <charconv>
#include <random>

#include "platform/trace.h"
#include "rolling/rolling_settings.h"
#include "rolling/rolling_value.h"
#include "store/schema.h"

namespace txisp::store {

namespace {

using engine::ReserveFailure;
using engine::ReserveRefusal;

// The largest value a sequence of `digits` hex digits may move on to.
std::string LastValueText(int digits) {
    // Digits 4 give 0xFFFF, which is 65535. 16 digits take all 64 bits, because a shift by 64 is
    // undefined. The text is decimal since the statement compares it as a numeric.
    const std::uint64_t last =
        digits >= 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * digits)) - 1;
    return std::to_string(last);
}

std::optional<std::uint64_t> NumberOf(const PgValue& text) {
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    // Only a whole unsigned decimal is accepted. A sign, trailing text or a value past 2^64-1
    // gives nullopt, which callers read as 0.
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string BoolText(bool value) {
    return value ? "true" : "false";
}

// The host, the process id and 64 random bits as 16 hex digits name this store object's session.
// MarkAbandoned spares only the current session's reservations.
std::string NewSession(const std::string& host) {
    std::random_device random;
    char tail[17];
    std::snprintf(tail, sizeof tail, "%08x%08x", random(), random());
    return host + ":" + std::to_string(::getpid()) + ":" + tail;
}

// An existing row, even one with another step or width, is left unchanged by the seed. A mismatch
// shows up later, when a value is reserved.
constexpr const char* kSeed =
    "INSERT INTO txisp.serial_sequence (product, simulated, next_value, step, digits) "
    "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (product, simulated) DO NOTHING";

// The one statement that takes a value: the row lock of the UPDATE orders
// every reservation of the product, and the reservation row is inserted in
// the same statement, so a value is never taken without its row.
constexpr const char* kReserve =
    "WITH taken AS ("
    " UPDATE txisp.serial_sequence SET next_value = next_value + step"
    " WHERE product = $1::text AND simulated = $2::boolean AND step = $3::numeric"
    " AND digits = $4::integer AND next_value + step <= $5::numeric"
    " RETURNING next_value - step AS value)"
    " INSERT INTO txisp.reservation (product, simulated, value, station, host, session)"
    " SELECT $1::text, $2::boolean, value, $6::text, $7::text, $8::text FROM taken"
    " RETURNING id, value";

constexpr const char* kReadSequence =
    "SELECT next_value, step, digits FROM txisp.serial_sequence "
    "WHERE product = $1 AND simulated = $2";

// Only reservations still 'reserved' by another session of this station and host are closed. The
// current session's own reservations stay open.
constexpr const char* kAbandon =
    "UPDATE txisp.reservation SET state = 'abandoned', ended_at = now() "
    "WHERE station = $1 AND host = $2 AND state = 'reserved' AND session <> $3";

std::string ProductText(const engine::SerialSequence& sequence) {
    return "\"" + sequence.Product + "\"" + (sequence.Simulated ? " (simulated)" : "");
}

// Why the reserving statement took nothing, from the sequence's row.
ReserveFailure WhyNotReserved(const PgRow& row, const engine::SerialSequence& sequence,
                              const engine::SerialSeed& seed) {
    // NULL or non-numeric fields read as 0.
    const std::uint64_t next = NumberOf(row.at(0)).value_or(0);
    const std::uint64_t step = NumberOf(row.at(1)).value_or(0);
    const int digits = std::atoi(row.at(2).value_or("0").c_str());
    // A different step or width makes the reserving UPDATE match no row even with values left.
    // Otherwise the only cause left is next + step passing the width's last value.
    if (step != seed.Step || digits != seed.Digits) {
        return ReserveFailure{
            ReserveRefusal::Mismatch,
            "the store's sequence of product " + ProductText(sequence) + " has Step " +
                rolling::FormatRollingValue(step, digits) + " and " + std::to_string(digits) +
                " digits, " + sequence.SettingsFile.string() + " has Step " +
                rolling::FormatRollingValue(seed.Step, seed.Digits) + " and " +
                std::to_string(seed.Digits) +
                " digits: every station of a product must use the same Step and width"};
    }
    return ReserveFailure{ReserveRefusal::Exhausted,
                          "the serial numbers of product " + ProductText(sequence) +
                              " are used up: after " + rolling::FormatRollingValue(next, digits) +
                              " they would start again at 0"};
}

}  // namespace

PgUnitStore::PgUnitStore(PgStoreOptions options)
    : options_(std::move(options)), session_(NewSession(options_.Host)) {
    if (options_.SpoolFolder) spool_.emplace(*options_.SpoolFolder);
}

// Opens at once and fails when the store cannot be reached or its schema is not current. OpenLater
// instead defers this to the first use.
Result<std::unique_ptr<PgUnitStore>> PgUnitStore::Open(PgStoreOptions options) {
    using R = Result<std::unique_ptr<PgUnitStore>>;
    std::unique_ptr<PgUnitStore> store = OpenLater(std::move(options));
    if (std::optional<PgError> error = store->OpenOnce())
        return R::Fail(store->Unreachable(*error));
    return R(std::move(store));
}

std::unique_ptr<PgUnitStore> PgUnitStore::OpenLater(PgStoreOptions options) {
    return std::unique_ptr<PgUnitStore>(new PgUnitStore(std::move(options)));
}

// open_mutex_ makes one thread do the opening while the others wait, and once opened_ is set later
// calls return at once. A schema that is not current is reported with Lost false, so OnConnection
// does not try it again.
std::optional<PgError> PgUnitStore::OpenOnce() {
    const std::lock_guard lock(open_mutex_);
    if (opened_) return std::nullopt;
    std::optional<PgError> error = OnConnection([](PgConnection& connection) {
        std::variant<SchemaCheck, PgError> schema = CheckSchema(connection);
        if (auto* failed = std::get_if<PgError>(&schema)) return std::optional(*failed);
        if (const auto& check = std::get<SchemaCheck>(schema); check.State != SchemaState::Current)
            return std::optional(PgError{check.Message, {}, false});
        return std::optional<PgError>();
    });
    if (error) return error;
    // A failed spool write only traces. A failed mark clears opened_, so the next Reach repeats
    // the schema check, the spool and the mark.
    opened_ = true;
    WriteSpoolIfAny();
    if (std::optional<PgError> marking =
            OnConnection([this](PgConnection& connection) { return MarkAbandoned(connection); })) {
        opened_ = false;
        return marking;
    }
    return std::nullopt;
}

// Reservations and records both pass through here, so each of them also tries to drain the spool.
std::optional<PgError> PgUnitStore::Reach() {
    if (std::optional<PgError> error = OpenOnce()) return error;
    WriteSpoolIfAny();
    return std::nullopt;
}

Status PgUnitStore::Ready() {
    if (std::optional<PgError> error = Reach()) return Status::Fail(Unreachable(*error));
    std::optional<PgError> error = OnConnection([](PgConnection& connection) {
        // A trivial query shows that a connection still answers, since an idle pooled one may have
        // lost the server unnoticed.
        std::variant<PgRows, PgError> answered = connection.Execute("SELECT 1");
        if (auto* failed = std::get_if<PgError>(&answered)) return std::optional(*failed);
        return std::optional<PgError>();
    });
    if (error) return Status::Fail(Unreachable(*error));
    return Status::Ok();
}

std::optional<PgError> PgUnitStore::OnConnection(
    const std::function<std::optional<PgError>(PgConnection&)>& work) {
    PgError last;
    // There are at most two attempts. The second runs only when the first lost its connection, and
    // Give has then emptied the pool, so Take opens a fresh one. A failure to connect returns at
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto taken = Take();
        if (auto* error = std::get_if<PgError>(&taken)) return *error;
        std::unique_ptr<PgConnection> connection = std::move(std::get<0>(taken));
        std::optional<PgError> error = work(*connection);
        Give(std::move(connection));
        if (!error) return std::nullopt;
        last = std::move(*error);
        if (!last.Lost) break;
    }
    return last;
}

std::string PgUnitStore::Unreachable(const PgError& error) const {
    const std::string what = error.Lost ? " cannot be reached: " : ": ";
    return "the store " + options_.Address.Display() + what + error.Message;
}

// Takes the most recently returned idle connection under pool_mutex_. A new connection is opened
// after the lock is released, so other threads can use the pool meanwhile.
std::variant<std::unique_ptr<PgConnection>, PgError> PgUnitStore::Take() {
    {
        const std::lock_guard lock(pool_mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<PgConnection> connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    return PgConnection::Open(options_.Address);
}

void PgUnitStore::Give(std::unique_ptr<PgConnection> connection) {
    const std::lock_guard lock(pool_mutex_);
    if (connection->Broken()) {
        // The server went away: the others are as stale as this one.
        idle_.clear();
        return;
    }
    idle_.push_back(std::move(connection));
}

// seeded_ records a product and simulated pair only after its INSERT succeeded, so a failed seed
// is tried again next time. Two threads may both send the INSERT, and ON CONFLICT DO NOTHING makes
// the second a no-op.
std::optional<PgError> PgUnitStore::SeedOnce(PgConnection& connection,
                                             const engine::SerialSequence& sequence,
                                             const engine::SerialSeed& seed) {
    const std::pair<std::string, bool> key(sequence.Product, sequence.Simulated);
    {
        const std::lock_guard lock(seeded_mutex_);
        if (seeded_.contains(key)) return std::nullopt;
    }
    std::variant<PgRows, PgError> seeded = connection.Execute(
        kSeed, {sequence.Product, BoolText(sequence.Simulated), std::to_string(seed.Value),
                std::to_string(seed.Step), std::to_string(seed.Digits)});
    if (auto* error = std::get_if<PgError>(&seeded)) return *error;
    const std::lock_guard lock(seeded_mutex_);
    seeded_.insert(key);
    return std::nullopt;
}

std::optional<PgError> PgUnitStore::MarkAbandoned(PgConnection& connection) {
    std::variant<PgRows, PgError> marked =
        connection.Execute(kAbandon, {options_.Station, options_.Host, session_});
    if (auto* error = std::get_if<PgError>(&marked)) return *error;
    return std::nullopt;
}

// Checks before a run that a value could be reserved, without taking one. For example, with 4
// digits and step 1, next FFFE passes and next FFFF is refused as used up, exactly as the
// reserving statement would decide.
std::optional<engine::ReserveFailure> PgUnitStore::CheckSequence(
    const engine::SerialSequence& sequence) {
    std::variant<engine::SerialSeed, ReserveFailure> seed = engine::ReadSerialSeed(sequence);
    if (auto* failure = std::get_if<ReserveFailure>(&seed)) return std::move(*failure);
    const engine::SerialSeed& start = std::get<engine::SerialSeed>(seed);
    std::optional<PgRow> row;
    std::optional<PgError> error = Reach();
    if (!error) {
        error = OnConnection([&](PgConnection& connection) {
            if (std::optional<PgError> failed = SeedOnce(connection, sequence, start))
                return failed;
            std::variant<PgRows, PgError> read =
                connection.Execute(kReadSequence, {sequence.Product, BoolText(sequence.Simulated)});
            if (auto* failed = std::get_if<PgError>(&read)) return std::optional(*failed);
            if (!std::get<PgRows>(read).Rows.empty()) row = std::get<PgRows>(read).Rows.front();
            return std::optional<PgError>();
        });
    }
    if (error) return Refusal(*error, "");
    // After seeding, a missing row means it was removed from the store since then.
    if (!row) {
        return ReserveFailure{ReserveRefusal::Unavailable,
                              "the store lost the sequence of product " + ProductText(sequence)};
    }
    const std::uint64_t next = NumberOf(row->at(0)).value_or(0);
    const std::uint64_t step = NumberOf(row->at(1)).value_or(0);
    const int digits = std::atoi(row->at(2).value_or("0").c_str());
    if (step != start.Step || digits != start.Digits ||
        !rolling::FollowingRollingValue(next, step, digits)) {
        return WhyNotReserved(*row, sequence, start);
    }
    return std::nullopt;
}

// A statement that takes nothing is explained from the sequence row, read on the same connection.
// That refusal is set into reserved rather than returned as an error, so OnConnection does not try
// it again.
engine::ReserveResult PgUnitStore::Reserve(const engine::SerialSequence& sequence) {
    std::variant<engine::SerialSeed, ReserveFailure> seed = engine::ReadSerialSeed(sequence);
    if (auto* failure = std::get_if<ReserveFailure>(&seed)) return std::move(*failure);
    const engine::SerialSeed& start = std::get<engine::SerialSeed>(seed);
    if (std::optional<PgError> error = Reach()) return Refusal(*error, ": no value was reserved");
    // $5 bounds next_value + step in the statement. $6 to $8 tag the reservation so that
    // MarkAbandoned can find it later.
    const std::vector<PgValue> params = {sequence.Product,
                                         BoolText(sequence.Simulated),
                                         std::to_string(start.Step),
                                         std::to_string(start.Digits),
                                         LastValueText(start.Digits),
                                         options_.Station,
                                         options_.Host,
                                         session_};
    // Trying again on a fresh connection never takes a value twice: at worst
    // a value whose answer was lost stays reserved, and is later marked
    // abandoned.
    std::optional<engine::ReserveResult> reserved;
    std::optional<PgError> error = OnConnection([&](PgConnection& connection) {
        if (std::optional<PgError> failed = SeedOnce(connection, sequence, start)) return failed;
        std::variant<PgRows, PgError> taken = connection.Execute(kReserve, params);
        if (auto* failed = std::get_if<PgError>(&taken)) return std::optional(*failed);
        if (const PgRows& rows = std::get<PgRows>(taken); !rows.Rows.empty()) {
            // The statement returns the id and then the value. A NULL id becomes an empty Id,
            // which Record treats as no reservation.
            const std::uint64_t value = NumberOf(rows.Rows[0].at(1)).value_or(0);
            reserved =
                engine::SerialReservation{value, rolling::FormatRollingValue(value, start.Digits),
                                          rows.Rows[0].at(0).value_or("")};
            return std::optional<PgError>();
        }
        // Nothing taken: the row says why.
        std::variant<PgRows, PgError> read =
            connection.Execute(kReadSequence, {sequence.Product, BoolText(sequence.Simulated)});
        if (auto* failed = std::get_if<PgError>(&read)) return std::optional(*failed);
        if (std::get<PgRows>(read).Rows.empty()) {
            reserved =
                ReserveFailure{ReserveRefusal::Unavailable,
                               "the store lost the sequence of product " + ProductText(sequence)};
        } else {
            reserved = WhyNotReserved(std::get<PgRows>(read).Rows.front(), sequence, start);
        }
        return std::optional<PgError>();
    });
    if (error) return Refusal(*error, ": no value was reserved");
    // Every path of the lambda that returns no error has set reserved.
    return std::move(*reserved);
}

engine::ReserveFailure PgUnitStore::Refusal(const PgError& error, std::string_view tail) const {
    // A server that is away may be back for the next unit; one that answers
    // with an error will answer so again.
    return ReserveFailure{error.Lost ? ReserveRefusal::Away : ReserveRefusal::Unavailable,
                          Unreachable(error) + std::string(tail)};
}

// The key is the session followed by a per-object count starting at 1, so each row this object
// builds has its own key, whether spooled or not.
std::string PgUnitStore::NextRecordKey() {
    return session_ + ":" + std::to_string(++records_);
}

// When the store fails and a spool exists, the row, already carrying its key, is appended there. A
// lost connection then counts as success because the row waits for a later drain. A refusal from
// the server still fails, though the row waits too.
Status PgUnitStore::Record(const engine::ProductionRecord& record,
                           const std::optional<engine::SerialReservation>& reservation) {
    std::optional<std::string> reservation_id;
    if (reservation && !reservation->Id.empty()) reservation_id = reservation->Id;
    const RecordRow row = RecordRowOf(record, NextRecordKey(), reservation_id, options_.Simulated);
    std::optional<PgError> error = Reach();
    if (!error) {
        error = OnConnection(
            [&row](PgConnection& connection) { return InsertRecordRow(connection, row); });
    }
    if (!error) return Status::Ok();
    const PgError& last = *error;
    const std::string why = Unreachable(last);
    if (!spool_) return Status::Fail(why + ": the record was not kept");
    if (Status kept = spool_->Append(row); !kept)
        return Status::Fail(why +
                            "; the spool could not keep the record either: " + kept.message());
    platform::Trace(platform::TraceLevel::Info,
                    why + ": the record waits in " + spool_->File().string());
    // A server that is there but refuses the row will refuse it again: say so.
    if (!last.Lost) return Status::Fail(why + ": the record waits in " + spool_->File().string());
    return Status::Ok();
}

// A failed drain only traces, so the caller goes on and the records keep waiting.
void PgUnitStore::WriteSpoolIfAny() {
    if (!spool_ || !spool_->HasRecords()) return;
    if (Result<std::size_t> written = WriteSpool(); !written) {
        platform::Trace(platform::TraceLevel::Info, "the spool waits: " + written.error());
    }
}

// Drains on one connection, without the second attempt. A row whose insert lost the connection is
// answered Later, and one the server refused is answered Never. After at least one row was
// written, abandoned reservations are marked again. Give drops the connection if it broke.
Result<std::size_t> PgUnitStore::WriteSpool() {
    if (!spool_) return std::size_t{0};
    auto taken = Take();
    if (auto* error = std::get_if<PgError>(&taken))
        return Result<std::size_t>::Fail(Unreachable(*error));
    std::unique_ptr<PgConnection> connection = std::move(std::get<0>(taken));
    Result<std::size_t> written = spool_->Drain([&connection](const RecordRow& row) {
        const std::optional<PgError> error = InsertRecordRow(*connection, row);
        if (!error) return RecordSpool::Written::Yes;
        platform::Trace(platform::TraceLevel::Info, "spooled record: " + error->Message);
        return error->Lost ? RecordSpool::Written::Later : RecordSpool::Written::Never;
    });
    if (written && *written > 0) {
        if (auto error = MarkAbandoned(*connection)) {
            platform::Trace(platform::TraceLevel::Info,
                            "abandoned reservations not marked: " + error->Message);
        }
    }
    Give(std::move(connection));
    return written;
}

}  // namespace txisp::store
