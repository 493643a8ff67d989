/*
 * Reads the [Station] section of a settings file into StationSettingValues and merges several such
 * sources into one StationSettings. Each key is read as a profile string; an empty string gives no
 * value, and a value that fails its check is traced at Info level and also gives none, so a later
 * source or the default decides. ResolveStationSettings then fills each key from the first source
 * that has it and falls back to the host name for the name.
 */
#include "app/station_settings.h"

#include <charconv>
#include <string>

#include "platform/host.h"
#include "platform/ini_profile.h"
#include "platform/trace.h"

namespace txisp::app {
namespace {

// Digits only: a sign, a fraction or a unit would be read as something else
// than the writer meant.
std::optional<std::uint32_t> Milliseconds(std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Examples: "250" gives 250; "250ms" stops at 'm', so stop != end; "-5", "+5" and "1.5" fail
    // or stop early; "3600001" exceeds the hour limit; a number beyond uint32 fails with
    // out-of-range.
    if (text.empty() || error != std::errc() || stop != end || value > max) return std::nullopt;
    return value;
}

std::optional<std::string> ReadStationName(const std::filesystem::path& settings_file) {
    const std::string name =
        platform::ReadProfileString(settings_file, kStationSection, kStationNameKey, "");
    // A missing key and an empty value read alike, so an empty name is never traced here.
    if (name.empty()) return std::nullopt;
    if (const std::string problem = StationNameProblem(name); !problem.empty()) {
        platform::Trace(platform::TraceLevel::Info, "[Station] " + std::string(kStationNameKey) +
                                                        " refused: " + problem +
                                                        "; the default holds");
        return std::nullopt;
    }
    return name;
}

// 0 or 1: a prepared tool says whether its window programs the selected
// devices at the same time; anything else is a mistake, and the window keeps
// to one device after another.
std::optional<bool> ReadParallel(const std::filesystem::path& settings_file) {
    const std::string text =
        platform::ReadProfileString(settings_file, kStationSection, kParallelKey, "");
    if (text.empty()) return std::nullopt;
    if (text == "0") return false;
    if (text == "1") return true;
    platform::Trace(platform::TraceLevel::Info, "[Station] " + std::string(kParallelKey) + "=" +
                                                    text +
                                                    " is neither 0 nor 1; the default holds");
    return std::nullopt;
}

}  // namespace

std::string StationNameProblem(std::string_view name) {
    if (name.empty()) return "a station name must not be empty";
    // The limit counts bytes, so a name in multi-byte UTF-8 holds fewer than 64 characters.
    if (name.size() > kMaxStationNameLength)
        return "a station name has at most " + std::to_string(kMaxStationNameLength) +
               " characters";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are refused; bytes from 0x80 up pass, so UTF-8 text is
        // accepted.
        if (byte < 0x20 || byte == 0x7F) return "a station name holds no control characters";
    }
    return {};
}

StationSettingValues ReadStationSection(const std::filesystem::path& settings_file) {
    StationSettingValues values;
    values.Name = ReadStationName(settings_file);
    values.Parallel = ReadParallel(settings_file);
    const std::string timeout =
        platform::ReadProfileString(settings_file, kStationSection, kReenumerateTimeoutKey, "");
    // Name and Parallel are already set, so a missing timeout still returns them.
    if (timeout.empty()) return values;
    values.ReenumerateTimeoutMs = Milliseconds(timeout, kMaxReenumerateTimeoutMs);
    if (!values.ReenumerateTimeoutMs) {
        platform::Trace(platform::TraceLevel::Info,
                        "[Station] " + std::string(kReenumerateTimeoutKey) + "=" + timeout +
                            " is no number of milliseconds from 0 to " +
                            std::to_string(kMaxReenumerateTimeoutMs) + "; the default holds");
    }
    return values;
}

StationSettings ResolveStationSettings(std::initializer_list<StationSettingValues> sources) {
    StationSettings settings;
    // Walking from last to first lets earlier sources overwrite later ones: a command line
    // {Name="A"} before a tool {Name="B", Parallel=1} gives Name A and Parallel true.
    for (auto source = std::rbegin(sources); source != std::rend(sources); ++source) {
        if (source->ReenumerateTimeoutMs)
            settings.ReenumerateTimeoutMs = *source->ReenumerateTimeoutMs;
        if (source->Name) settings.Name = *source->Name;
        if (source->Parallel) settings.Parallel = *source->Parallel;
    }
    // Reached when no source gave a name, or one gave an empty string.
    if (settings.Name.empty()) settings.Name = platform::HostName();
    return settings;
}

}  // namespace txisp::app
