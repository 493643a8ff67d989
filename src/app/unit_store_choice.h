#pragma once

// Which unit store a station uses (engine/unit_store.h), decided once at
// start: the files beside the tool, or a database every station shares.
// The address comes from the first source that gives one, in the order
// every station setting follows: the command line (--store), the
// environment (TXISP_STORE), the watch service's options file, a prepared
// tool's [Station] Store; without any, the files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/unit_store.h"
#include "platform/result.h"

namespace txisp::app {

inline constexpr const char* kStoreVariable = "TXISP_STORE";
inline constexpr std::string_view kStationStoreKey = "Store";

// What each source says; nullopt or empty: it gives no address.
struct StoreSources {
    std::optional<std::string> CommandLine;
    std::optional<std::string> Environment;
    std::optional<std::string> ServiceConfig;
    std::optional<std::string> StationSection;
};

struct StoreChoice {
    // nullopt: the files beside the tool.
    std::optional<std::string> Address;
    // Where the address came from ("--store", "TXISP_STORE", "the service's
    // options file", "[Station] Store"), for messages.
    std::string Source;
};

StoreChoice ChooseStore(const StoreSources& sources);

// TXISP_STORE, when set.
std::optional<std::string> StoreFromEnvironment();

// The [Station] Store of a prepared tool's settings file; nullopt when the
// key is missing or empty.
std::optional<std::string> ReadStationStore(const std::filesystem::path& settings_file);

// The key of the rolling settings file's [Rolling Code] section that names
// the product whose serial numbers a station takes.
inline constexpr std::string_view kProductKey = "Product";

// The product a run's serial numbers belong to (engine::SerialSequence):
// `given` (--product), else the settings file's [Rolling Code] Product,
// else the firmware file's name without its extension, so that stations
// with copies of the same files share one sequence.
std::string SequenceProduct(const std::optional<std::string>& given,
                            const std::filesystem::path& settings_file,
                            const std::filesystem::path& firmware_file);

// Why `address` may not go into a prepared tool: empty when it may. A
// password would travel with every copy of the tool.
std::string PackedStoreProblem(std::string_view address);

struct StoreUser {
    // The station's name (StationSettings::Name) and host, kept with each
    // reservation.
    std::string Station;
    std::string Host;
    // Where records wait while the database is away and where the files
    // store keeps production.jsonl; a simulated station's is
    // <state folder>/simulated, as for its other files.
    std::optional<std::filesystem::path> StateFolder;
    bool Simulated = false;
};

// The store the choice names, ready: for a database, connected, its schema
// checked, waiting records written. An error names the server (never a
// password) and the cause; a command ends on it with exit code 6 before any
// device is touched. The station receives the store and hands it to its
// runs.
// With StoreOpening::AtFirstUse a database is only connected at the
// store's first Ready, and only a malformed address is an error here.
enum class StoreOpening { Now, AtFirstUse };
Result<std::unique_ptr<engine::UnitStore>> CreateUnitStore(
    const StoreChoice& choice, const StoreUser& user, StoreOpening opening = StoreOpening::Now);

}  // namespace txisp::app
