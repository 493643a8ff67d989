#pragma once

// Records the database could not take, kept in the state folder
// (store-spool.jsonl, mode 0600) until it can. Every process of the station
// shares the file; they take turns through a lock file beside it.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/record_rows.h"

namespace txisp::store {

inline constexpr std::string_view kSpoolFile = "store-spool.jsonl";
inline constexpr std::string_view kSpoolLockFile = "store-spool.lock";
// Lines that are not records are moved here rather than dropped.
inline constexpr std::string_view kSpoolRejectFile = "store-spool.rejected";

class RecordSpool {
public:
    explicit RecordSpool(std::filesystem::path folder) : folder_(std::move(folder)) {}

    Status Append(const RecordRow& row);

    // Whether anything waits (a look at the file's size, no lock).
    bool HasRecords() const;

    // What became of one row handed to Drain's writer.
    enum class Written { Yes, Later, Never };

    // Hands each waiting row to `write` in order, under the lock, until one
    // is to wait (Later: the database is away); the rows written leave the
    // file, the rest stay. A row the database will never take (Never), or a
    // line that is no row, moves to store-spool.rejected. The number
    // written, or an error when the file could not be read or rewritten.
    Result<std::size_t> Drain(const std::function<Written(const RecordRow&)>& write);

    std::filesystem::path File() const { return folder_ / kSpoolFile; }

private:
    std::filesystem::path folder_;
};

}  // namespace txisp::store
