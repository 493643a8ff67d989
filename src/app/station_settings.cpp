#include "app/station_settings.h"

#include <charconv>
#include <string>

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
    if (text.empty() || error != std::errc() || stop != end || value > max) return std::nullopt;
    return value;
}

}  // namespace

StationSettingValues ReadStationSection(const std::filesystem::path& settings_file) {
    StationSettingValues values;
    const std::string timeout =
        platform::ReadProfileString(settings_file, kStationSection, kReenumerateTimeoutKey, "");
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
    for (auto source = std::rbegin(sources); source != std::rend(sources); ++source) {
        if (source->ReenumerateTimeoutMs)
            settings.ReenumerateTimeoutMs = *source->ReenumerateTimeoutMs;
    }
    return settings;
}

}  // namespace txisp::app
