#pragma once

// How the station itself works, as opposed to how its window looks: from the
// command line, or from the [Station] section of a prepared tool's
// UISettings.ini, else the defaults. Every such key lives in StationSettings
// and is resolved the same way.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/run_params.h"

namespace txisp::app {

inline constexpr std::string_view kStationSection = "Station";
inline constexpr std::string_view kReenumerateTimeoutKey = "ReenumerateTimeoutMs";
inline constexpr std::string_view kStationNameKey = "Name";
inline constexpr std::string_view kParallelKey = "Parallel";
// A station name longer than this is a mistake, not a name.
inline constexpr std::size_t kMaxStationNameLength = 64;
// An hour: anything longer is a mistake, not a slow device.
inline constexpr std::uint32_t kMaxReenumerateTimeoutMs = 3'600'000;

struct StationSettings {
    // How long a device that re-enumerates into its boot loader has to come
    // back at its port (engine::RunParams).
    std::uint32_t ReenumerateTimeoutMs = engine::kDefaultReenumerateTimeoutMs;
    // The station's name in the production record; by default the host name.
    std::string Name;
    // The window programs the selected devices at the same time; by default
    // one after another, as described for the window.
    bool Parallel = false;
};

// What one source says: the keys it gives a value for.
struct StationSettingValues {
    std::optional<std::uint32_t> ReenumerateTimeoutMs;
    // Initialised so that a source listing only the keys before it still
    // reads as one that gives no name.
    std::optional<std::string> Name = std::nullopt;
    std::optional<bool> Parallel = std::nullopt;
};

// Whether `name` can name a station: 1 to kMaxStationNameLength characters,
// none of them a control character. Empty when it can, else why not.
std::string StationNameProblem(std::string_view name);

// The [Station] section of `settings_file`. A key that is missing, or whose
// value is not a whole number of milliseconds from 0 to
// kMaxReenumerateTimeoutMs, or a Name StationNameProblem refuses, gives no
// value; a refused one is traced. Parallel gives a value for 0 and 1 only;
// anything else is traced and gives none.
StationSettingValues ReadStationSection(const std::filesystem::path& settings_file);

// Key by key, the value of the first source that gives one, otherwise the
// default. The station passes the command line first, then the prepared
// tool's [Station] section.
StationSettings ResolveStationSettings(std::initializer_list<StationSettingValues> sources);

}  // namespace txisp::app
