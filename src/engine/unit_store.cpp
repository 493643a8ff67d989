/*
 * Keeps one station's serial sequence in its rolling settings file. A reservation reads the seed,
 * works out the value that follows, writes that back as Count, and only then hands out the value
 * it read. Reserve holds an in-process mutex and the settings folder's lock across both the read
 * and the write. CheckSequence makes the same read without locks or writing. Records are appended
 * only when a state folder was given.
 */
#include "engine/unit_store.h"

#include "platform/files.h"
#include "platform/ini_profile.h"
#include "rolling/rolling_value.h"

namespace txisp::engine {
namespace {

// The value to give and the one "Count" moves on to, read from the settings
// file as it is now; or why there is none.
struct NextSerial {
    std::uint64_t Value = 0;
    std::uint64_t Following = 0;
    // The width in hex digits, used to format both values.
    int Digits = 0;
};

std::variant<NextSerial, ReserveFailure> ReadNextSerial(const SerialSequence& sequence) {
    std::variant<SerialSeed, ReserveFailure> read = ReadSerialSeed(sequence);
    if (auto* failure = std::get_if<ReserveFailure>(&read)) return std::move(*failure);
    const SerialSeed& seed = std::get<SerialSeed>(read);
    // An empty result is refused as Exhausted: nothing is written, and the current Count is not
    // given out.
    const std::optional<std::uint64_t> following =
        rolling::FollowingRollingValue(seed.Value, seed.Step, seed.Digits);
    if (!following) {
        return ReserveFailure{ReserveRefusal::Exhausted,
                              "the rolling code is used up: after " +
                                  rolling::FormatRollingValue(seed.Value, seed.Digits) +
                                  " it would start again at 0; set a new Count in " +
                                  sequence.SettingsFile.string()};
    }
    return NextSerial{seed.Value, *following, seed.Digits};
}

}  // namespace

std::variant<SerialSeed, ReserveFailure> ReadSerialSeed(const SerialSequence& sequence) {
    const rolling::RollingSettings settings = rolling::ReadRollingSettings(sequence.SettingsFile);
    // Zero or negative turns the rolling code off.
    if (settings.WordLength <= 0) {
        return ReserveFailure{ReserveRefusal::Off, "no rolling code: Word_Length is 0 in " +
                                                       sequence.SettingsFile.string()};
    }
    if (settings.WordLength > rolling::MaxWordLength(sequence.Width)) {
        return ReserveFailure{ReserveRefusal::BadSettings,
                              "the rolling code's Word_Length is too big for its value"};
    }
    SerialSeed seed;
    // The digit count comes from both the width and Word_Length.
    seed.Digits = static_cast<int>(rolling::RollingDigits(sequence.Width, settings.WordLength));
    seed.Value = rolling::ReadRollingValue(settings.Count, seed.Digits);
    seed.Step = rolling::ReadRollingValue(settings.Step, seed.Digits);
    // A Step of 0 would write the same Count back after each reservation.
    if (seed.Step == 0) {
        return ReserveFailure{ReserveRefusal::BadSettings,
                              "the rolling code's Step is 0: every unit would get the value " +
                                  rolling::FormatRollingValue(seed.Value, seed.Digits)};
    }
    return seed;
}

// Reads without locks, so Reserve repeats every check itself.
std::optional<ReserveFailure> FileUnitStore::CheckSequence(const SerialSequence& sequence) {
    std::variant<NextSerial, ReserveFailure> next = ReadNextSerial(sequence);
    if (auto* failure = std::get_if<ReserveFailure>(&next)) return std::move(*failure);
    return std::nullopt;
}

ReserveResult FileUnitStore::Reserve(const SerialSequence& sequence) {
    // Mutex first, then the folder lock; both hold until return.
    const std::lock_guard in_process(reserve_mutex_);
    const platform::FolderLock across_processes(sequence.SettingsFile.parent_path());
    // Read again under the locks, so another process's last write is seen.
    std::variant<NextSerial, ReserveFailure> next = ReadNextSerial(sequence);
    if (auto* failure = std::get_if<ReserveFailure>(&next)) return std::move(*failure);
    const NextSerial& serial = std::get<NextSerial>(next);
    // Count moves on before the value is returned; when the write fails, the value read is not
    // handed out.
    if (!platform::WriteProfileString(
            sequence.SettingsFile, rolling::kRollingSection, rolling::kCountKey,
            rolling::FormatRollingValue(serial.Following, serial.Digits))) {
        return ReserveFailure{
            ReserveRefusal::Unavailable,
            sequence.SettingsFile.string() + " could not be written: the value was not reserved"};
    }
    // The file store keeps no reservation name, so Id is left empty.
    return SerialReservation{
        serial.Value, rolling::FormatRollingValue(serial.Value, serial.Digits), {}};
}

// The reservation plays no part in a file record.
Status FileUnitStore::Record(const ProductionRecord& record,
                             const std::optional<SerialReservation>& /*reservation*/) {
    // With no state folder the record is dropped and Ok returned.
    if (!state_folder_) return Status::Ok();
    return AppendProductionRecord(*state_folder_, record);
}

}  // namespace txisp::engine
