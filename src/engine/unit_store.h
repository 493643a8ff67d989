#pragma once

// Where a station's serial numbers come from and where the record of each
// unit goes. A run reserves each device's rolling value just before it
// programs that device, and hands the store the device's production record
// when the device has ended.
//
// A reserved value is never given out again, whatever becomes of its device:
// a device that fails leaves a gap in the numbers, never a duplicate. A
// sequence whose next value would start again at 0 refuses to reserve.
//
// Two stores exist: the files of one station (FileUnitStore: "Count" in the
// rolling settings file, production.jsonl in the state folder), and a
// database server every station of a factory shares. Reserve and Record are
// called from every worker of a parallel run at the same time.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/production_record.h"
#include "platform/result.h"
#include "rolling/rolling_settings.h"

namespace txisp::engine {

// One product's sequence of serial numbers, as a run asks for it.
struct SerialSequence {
    // Names the sequence: stations that program the same product share it.
    std::string Product;
    // The rolling settings file: where the value goes in the image, its width,
    // "Count" and "Step". The file store keeps the sequence there; a database
    // takes Count, Step and width from it once, when it first meets the
    // product.
    std::filesystem::path SettingsFile;
    rolling::RollingWidth Width = rolling::RollingWidth::Words16;
    // Simulated runs draw from a sequence of their own.
    bool Simulated = false;
};

struct SerialReservation {
    std::uint64_t Value = 0;
    // The value as the settings file stores it: exactly the width's number of
    // lower-case hex digits.
    std::string Text;
    // The store's name for the reservation; empty when it keeps none.
    std::string Id;
};

enum class ReserveRefusal {
    // No rolling code: Word_Length is 0 (a missing settings file among them).
    Off,
    // The value after this one would start again at 0.
    Exhausted,
    // The settings cannot make a value: Word_Length too big for 64 bits.
    BadSettings,
    // The store's sequence for the product has another Step or width.
    Mismatch,
    // The store cannot be written; nothing was reserved. Every further
    // reservation would meet the same fault.
    Unavailable,
    // The store's server did not answer; nothing was reserved. A later try
    // may succeed, and no value is at risk meanwhile.
    Away,
};

struct ReserveFailure {
    ReserveRefusal Refusal = ReserveRefusal::Unavailable;
    std::string Message;
};

using ReserveResult = std::variant<SerialReservation, ReserveFailure>;

// A sequence as its rolling settings file gives it: the next value, the step
// and the width in hex digits.
struct SerialSeed {
    std::uint64_t Value = 0;
    std::uint64_t Step = 0;
    int Digits = 0;
};

// Reads the seed from the sequence's settings file; refuses no rolling code
// (Off), a width beyond 64 bits and a Step of 0 (BadSettings), as every
// store refuses them.
std::variant<SerialSeed, ReserveFailure> ReadSerialSeed(const SerialSequence& sequence);

class UnitStore {
public:
    virtual ~UnitStore() = default;

    // Whether the store can be used now: a station asks before each Start's
    // device search. The error names the store (never a password) and the
    // cause.
    virtual Status Ready() = 0;

    // What Reserve would refuse now, without reserving: a run checks this
    // before it starts, so an exhausted sequence stops Start, not a device.
    virtual std::optional<ReserveFailure> CheckSequence(const SerialSequence& sequence) = 0;

    // Takes the sequence's next value for one device and moves the sequence
    // on by one step, in one step that no other reservation (thread, process
    // or station) can come between.
    virtual ReserveResult Reserve(const SerialSequence& sequence) = 0;

    // Keeps the record of a device that ended, with the reservation its value
    // came from when it had one.
    virtual Status Record(const ProductionRecord& record,
                          const std::optional<SerialReservation>& reservation) = 0;
};

// The store of one station: "Count" in the rolling settings file, moved on
// under the folder's lock that every instance on the machine takes, and the
// records appended to production.jsonl in the state folder.
class FileUnitStore final : public UnitStore {
public:
    // Without a state folder, records are not kept.
    explicit FileUnitStore(std::optional<std::filesystem::path> state_folder)
        : state_folder_(std::move(state_folder)) {}

    // The files are looked at when a value is reserved.
    Status Ready() override { return Status::Ok(); }
    std::optional<ReserveFailure> CheckSequence(const SerialSequence& sequence) override;
    ReserveResult Reserve(const SerialSequence& sequence) override;
    Status Record(const ProductionRecord& record,
                  const std::optional<SerialReservation>& reservation) override;

private:
    std::optional<std::filesystem::path> state_folder_;
    // The folder lock keeps other processes out; this keeps this process's
    // workers from sharing one lock's descriptor.
    std::mutex reserve_mutex_;
};

}  // namespace txisp::engine
