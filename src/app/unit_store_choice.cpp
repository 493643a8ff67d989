/*
 * Picks the store address by a fixed precedence and reads the two sources this code queries
 * itself: the environment and the station section. It also derives the product name for serial
 * sequences and builds either the file store or the database store from the choice.
 */
#include "app/unit_store_choice.h"

#include <cstdlib>

#include "app/station_settings.h"
#include "platform/ini_profile.h"
#include "platform/user_folders.h"
#include "rolling/rolling_settings.h"
#include "store/pg_unit_store.h"
#include "store/store_address.h"

namespace txisp::app {
namespace {

bool Gives(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

StoreChoice ChooseStore(const StoreSources& sources) {
    // The array's order is the precedence: the first source holding a non-empty string wins, and
    // its label goes into Source for messages. With none, the choice has no address and an empty
    // Source.
    const std::pair<const std::optional<std::string>*, const char*> order[] = {
        {&sources.CommandLine, "--store"},
        {&sources.Environment, kStoreVariable},
        {&sources.ServiceConfig, "the service's options file"},
        {&sources.StationSection, "[Station] Store"},
    };
    for (const auto& [value, source] : order) {
        if (Gives(*value)) return {**value, source};
    }
    return {};
}

std::optional<std::string> StoreFromEnvironment() {
    const char* value = std::getenv(kStoreVariable);
    // A variable that is set but empty counts as unset, matching how ChooseStore ignores empty
    // strings.
    if (value == nullptr || *value == 0) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> ReadStationStore(const std::filesystem::path& settings_file) {
    std::string address =
        platform::ReadProfileString(settings_file, kStationSection, kStationStoreKey, "");
    if (address.empty()) return std::nullopt;
    return address;
}

std::string SequenceProduct(const std::optional<std::string>& given,
                            const std::filesystem::path& settings_file,
                            const std::filesystem::path& firmware_file) {
    if (given && !given->empty()) return *given;
    std::string named =
        platform::ReadProfileString(settings_file, rolling::kRollingSection, kProductKey, "");
    if (!named.empty()) return named;
    // For example /tools/Remote.v2.TX5 gives "Remote.v2": only the last extension is dropped.
    return firmware_file.stem().string();
}

std::string PackedStoreProblem(std::string_view address) {
    Result<store::StoreAddress> parsed = store::StoreAddress::Parse(address);
    if (!parsed) return parsed.error();
    if (parsed->HasPassword()) {
        return "the store's address carries a password, which every copy of the prepared tool "
               "would carry along: put it in ~/.pgpass (or the file PGPASSFILE names) on each "
               "station instead";
    }
    return {};
}

Result<std::unique_ptr<engine::UnitStore>> CreateUnitStore(const StoreChoice& choice,
                                                           const StoreUser& user,
                                                           StoreOpening opening) {
    using R = Result<std::unique_ptr<engine::UnitStore>>;
    // A simulated station keeps its records in a private simulated subfolder; if that folder
    // cannot be made, the store gets no state folder at all rather than the real one.
    std::optional<std::filesystem::path> folder = user.StateFolder;
    if (folder && user.Simulated) {
        Result<std::filesystem::path> simulated = platform::PrivateFolder(*folder / "simulated");
        folder = simulated ? std::optional(*simulated) : std::nullopt;
    }
    if (!choice.Address) return R(std::make_unique<engine::FileUnitStore>(folder));
    Result<store::StoreAddress> address = store::StoreAddress::Parse(*choice.Address);
    // The source label is appended so the message shows which setting holds the malformed address.
    if (!address) return R::Fail(address.error() + " (from " + choice.Source + ")");
    store::PgStoreOptions options{std::move(*address), user.Station, user.Host, user.Simulated,
                                  folder};
    // Deferred opening only parses the address here, so connection and schema errors cannot come
    // from this call.
    if (opening == StoreOpening::AtFirstUse)
        return R(store::PgUnitStore::OpenLater(std::move(options)));
    Result<std::unique_ptr<store::PgUnitStore>> opened =
        store::PgUnitStore::Open(std::move(options));
    if (!opened) return R::Fail(opened.error());
    return R(std::move(*opened));
}

}  // namespace txisp::app
