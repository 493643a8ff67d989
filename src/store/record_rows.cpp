/*
 * Moves production records between three forms: the engine's production.jsonl line, one JSON line
 * of the spool, and a row of txisp.production_record. The column list is taken once from the keys
 * of a record's line, and both the insert statement and the read query are built from that list. A
 * key in the line is therefore written and read back under the same name. The insert's parameters
 * are positional: the three row fields come first, then one parameter per column in list order.
 */
#include "store/record_rows.h"

namespace txisp::store {
namespace {

// The production record's keys, which are also the table's columns.
const std::vector<std::string>& RecordColumns() {
    // Computed on first use from the keys that ProductionRecordLine writes for a default record,
    // in that order. ordered_json keeps the order, so column i is always parameter $(i+4) in
    // InsertStatement and in InsertRecordRow.
    static const std::vector<std::string> kColumns = [] {
        std::vector<std::string> columns;
        const nlohmann::ordered_json line =
            nlohmann::ordered_json::parse(engine::ProductionRecordLine({}));
        for (const auto& item : line.items())
            columns.push_back(item.key());
        return columns;
    }();
    return kColumns;
}

// Null becomes SQL NULL and a string is passed without its quotes. Anything else goes as its JSON
// text, so the number 3 is sent as "3" and true as "true".
PgValue ParamOf(const nlohmann::ordered_json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// $1 record_key, $2 reservation_id, $3 simulated, then the columns.
std::string InsertStatement() {
    std::string names = "record_key, reservation_id, simulated";
    std::string values = "$1, $2, $3";
    // These remember which parameters carry the record's result and time, so that the UPDATE can
    // reuse them. For example, if "time" is the first column, it is $4 and ended_at is set from
    // $4.
    std::size_t result_param = 0;
    std::size_t time_param = 0;
    for (std::size_t i = 0; i < RecordColumns().size(); ++i) {
        const std::size_t param = i + 4;
        names += ", " + RecordColumns()[i];
        values += ", $" + std::to_string(param);
        if (RecordColumns()[i] == "result") result_param = param;
        if (RecordColumns()[i] == "time") time_param = param;
    }
    // The UPDATE does not read the insert's outcome, so it runs even when ON CONFLICT skipped an
    // existing row. Only a reservation still 'reserved' or 'abandoned' is ended, so writing the
    // same record again never changes a reservation that is already closed.
    return "WITH kept AS (INSERT INTO txisp.production_record (" + names + ") VALUES (" + values +
           ") ON CONFLICT (record_key) DO NOTHING) "
           "UPDATE txisp.reservation SET state = $" +
           std::to_string(result_param) + ", ended_at = $" + std::to_string(time_param) +
           "::timestamptz WHERE id = $2::bigint AND state IN ('reserved', 'abandoned')";
}

}  // namespace

RecordRow RecordRowOf(const engine::ProductionRecord& record, std::string record_key,
                      std::optional<std::string> reservation_id, bool simulated) {
    RecordRow row;
    row.RecordKey = std::move(record_key);
    row.ReservationId = std::move(reservation_id);
    row.Simulated = simulated;
    row.Line = nlohmann::ordered_json::parse(engine::ProductionRecordLine(record));
    return row;
}

std::optional<PgError> InsertRecordRow(PgConnection& connection, const RecordRow& row) {
    // Built once per process. Simulated is sent as the text "true" or "false", and a column absent
    // from the line is sent as NULL.
    static const std::string kInsert = InsertStatement();
    std::vector<PgValue> params = {row.RecordKey, row.ReservationId,
                                   std::string(row.Simulated ? "true" : "false")};
    for (const std::string& column : RecordColumns()) {
        params.push_back(row.Line.contains(column) ? ParamOf(row.Line[column]) : std::nullopt);
    }
    std::variant<PgRows, PgError> done = connection.Execute(kInsert, params);
    if (auto* error = std::get_if<PgError>(&done)) return *error;
    return std::nullopt;
}

std::string SpoolLineOf(const RecordRow& row) {
    nlohmann::ordered_json line;
    line["record_key"] = row.RecordKey;
    line["reservation_id"] =
        row.ReservationId ? nlohmann::ordered_json(*row.ReservationId) : nullptr;
    line["simulated"] = row.Simulated;
    line["record"] = row.Line;
    // dump(-1) writes no indentation or newlines, so each row stays on exactly one spool line. The
    // replace handler substitutes invalid UTF-8 instead of throwing, so such a record can still be
    // spooled.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<RecordRow> RecordRowFromSpoolLine(const std::string& text) {
    // Parsing without exceptions turns bad text into a discarded value, which fails is_object and
    // yields nullopt. A null or non-string reservation_id leaves the row without one.
    const nlohmann::ordered_json line = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!line.is_object() || !line.contains("record_key") || !line["record_key"].is_string() ||
        !line.contains("record") || !line["record"].is_object()) {
        return std::nullopt;
    }
    RecordRow row;
    row.RecordKey = line["record_key"].get<std::string>();
    if (line.contains("reservation_id") && line["reservation_id"].is_string())
        row.ReservationId = line["reservation_id"].get<std::string>();
    row.Simulated = line.value("simulated", false);
    row.Line = line["record"];
    return row;
}

std::variant<std::vector<nlohmann::ordered_json>, PgError> ReadRecords(PgConnection& connection,
                                                                       bool with_simulated) {
    // Time is formatted in UTC as ISO text with milliseconds and a trailing Z, not as the server's
    // own timestamptz text.
    std::string columns;
    for (const std::string& column : RecordColumns()) {
        columns += ", ";
        columns += column == "time" ? "to_char(p.time AT TIME ZONE 'UTC', "
                                      "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') AS time"
                                    : "p." + column;
    }
    // With $1 true every row is returned, and with false only rows that are not simulated. The
    // LEFT JOIN keeps records that have no reservation, with product null. id breaks ties between
    // equal times.
    const std::string query =
        "SELECT row_to_json(r)::text FROM (SELECT p.simulated, "
        "s.product" +
        columns +
        " FROM txisp.production_record p LEFT JOIN txisp.reservation s "
        "ON s.id = p.reservation_id WHERE $1 OR NOT p.simulated "
        "ORDER BY p.time, p.id) r";
    std::variant<PgRows, PgError> read =
        connection.Execute(query, {std::string(with_simulated ? "true" : "false")});
    if (auto* error = std::get_if<PgError>(&read)) return *error;
    std::vector<nlohmann::ordered_json> records;
    for (const PgRow& row : std::get<PgRows>(read).Rows) {
        // Text that does not parse to an object is skipped.
        nlohmann::ordered_json record =
            nlohmann::ordered_json::parse(row.at(0).value_or("{}"), nullptr, false);
        if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
}

}  // namespace txisp::store
