#pragma once

// Production records as rows of txisp.production_record. A record's columns
// are the keys of its production.jsonl line, with the same names and forms,
// so a database row and a file line say the same thing in the same words.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/production_record.h"
#include "store/pg_connection.h"

namespace txisp::store {

// One record on its way into the database.
struct RecordRow {
    // Made by the station, unique: writing the same row twice keeps one.
    std::string RecordKey;
    std::optional<std::string> ReservationId;
    bool Simulated = false;
    // The production.jsonl line as an object.
    nlohmann::ordered_json Line;
};

RecordRow RecordRowOf(const engine::ProductionRecord& record, std::string record_key,
                      std::optional<std::string> reservation_id, bool simulated);

// Writes the record and closes its reservation ('success' or 'failure') in
// one statement; a row already there is left as it is.
std::optional<PgError> InsertRecordRow(PgConnection& connection, const RecordRow& row);

// The spool's form of a row: one line of JSON, and back; nullopt for a line
// that is not one.
std::string SpoolLineOf(const RecordRow& row);
std::optional<RecordRow> RecordRowFromSpoolLine(const std::string& line);

// Every record in the database, oldest first, each as its production.jsonl
// object with "simulated" and "product" (the sequence its value came from;
// null without one) added; simulated ones only when asked for.
std::variant<std::vector<nlohmann::ordered_json>, PgError> ReadRecords(PgConnection& connection,
                                                                       bool with_simulated);

}  // namespace txisp::store
