/*
 * Finds candidate units on the HID bus and tracks which ones have been dealt with. UnitMatchFor
 * builds the identities and report length a unit may show. LookAtBus sorts each enumerated
 * interface by USB port key into matching, not selected or refused. UnitLedger forgets a handled
 * port only after it has been absent for a settling time. SingleUnitBackend narrows another
 * backend's enumeration to one port and passes every other call straight through.
 */
#include "cli/unit_watch.h"

#include <algorithm>

#include "app/device_search.h"
#include "hid/usb_port.h"

namespace txisp::cli {
namespace {

// All three classes are enumerated, so a unit is seen whichever kind of interface it presents.
constexpr hid::InterfaceClass kClasses[] = {hid::InterfaceClass::Hid, hid::InterfaceClass::Mouse,
                                            hid::InterfaceClass::Keyboard};

bool Matches(const hid::HidInterfaceInfo& info, const UnitMatch& match) {
    // The report length must match exactly before any identity is compared.
    if (info.FeatureReportByteLength != match.ReportLength) return false;
    return std::ranges::any_of(match.Identities, [&info](const auto& identity) {
        return identity.first == info.Vid && identity.second == info.Pid;
    });
}

}  // namespace

UnitMatch UnitMatchFor(std::uint16_t vid, std::uint16_t pid, firmware::ChipFamily family) {
    UnitMatch match;
    match.Identities.emplace_back(vid, pid);
    // A family with boot loader ids adds them, so a unit already in its boot loader still matches;
    // otherwise only the given vid and pid are accepted.
    if (const std::optional<app::UsbIds> boot = app::BootLoaderIds(family))
        match.Identities.emplace_back(boot->Vid, boot->Pid);
    // One more than the family's report block size; for example, a block size of 64 gives 65.
    match.ReportLength = static_cast<int>(firmware::ReportBlockSize(family)) + 1;
    return match;
}

BusView LookAtBus(hid::HidBackend& backend, const UnitMatch& match,
                  const app::DeviceSelection& selection) {
    BusView view;
    // Several interfaces of one unit share a port key, so each list holds a unit at most once, as
    // first seen.
    const auto add_once = [](std::vector<UnitSighting>& units, UnitSighting unit) {
        const bool seen = std::ranges::any_of(
            units, [&unit](const UnitSighting& other) { return other.Key == unit.Key; });
        if (!seen) units.push_back(std::move(unit));
    };
    for (const hid::InterfaceClass interface_class : kClasses) {
        for (const hid::HidInterfaceInfo& info : backend.Enumerate(interface_class)) {
            const std::string key = hid::UsbPortOf(info);
            // Every enumerated port counts as present, whatever the filters below decide.
            view.Present.insert(key);
            if (!Matches(info, match)) continue;
            if (!app::Selects(selection, info)) {
                add_once(view.NotSelected, {key, info.PhysicalPath, info.Path});
                continue;
            }
            // A value back from ProbeOpen puts the interface's path in Refused; that list is kept
            // per interface and is not deduplicated by port.
            if (backend.ProbeOpen(info.Path)) {
                view.Refused.push_back(info.Path);
                continue;
            }
            add_once(view.Matching, {key, info.PhysicalPath, info.Path});
        }
    }
    // A unit with one selected interface is the selection's, whatever its
    // other interfaces report.
    std::erase_if(view.NotSelected, [&view](const UnitSighting& unit) {
        return std::ranges::any_of(view.Matching, [&unit](const UnitSighting& selected) {
            return selected.Key == unit.Key;
        });
    });
    return view;
}

// Present until a look at the bus says otherwise: a unit away at the end of
// its run may only be coming back from its return to user mode.
void UnitLedger::MarkHandled(const std::string& key) {
    // nullopt records the unit as present; marking an existing key again clears any absence
    // already under way.
    handled_[key] = std::nullopt;
}

bool UnitLedger::IsHandled(const std::string& key) const {
    return handled_.contains(key);
}

std::vector<std::string> UnitLedger::Update(const std::set<std::string>& present,
                                            std::int64_t now_ms) {
    std::vector<std::string> removed;
    // For each key, presence clears the away time, and a first absence records now_ms. Once a key
    // has been away for settle_ms_, it is dropped and returned. For example, with a settle time of
    // 2000 and away since 1000, the key stays at 2500 and is removed at 3000.
    for (auto it = handled_.begin(); it != handled_.end();) {
        std::optional<std::int64_t>& away_since = it->second;
        if (present.contains(it->first)) {
            away_since.reset();
        } else if (!away_since) {
            away_since = now_ms;
        }
        if (away_since && now_ms - *away_since >= settle_ms_) {
            removed.push_back(it->first);
            it = handled_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::optional<std::int64_t> UnitLedger::NextRemovalInMs(std::int64_t now_ms) const {
    std::optional<std::int64_t> next;
    for (const auto& [key, away_since] : handled_) {
        if (!away_since) continue;
        // Clamped at zero so an overdue removal reports 0 rather than a negative wait; the result
        // is nullopt when no handled unit is away.
        const std::int64_t in_ms = std::max<std::int64_t>(*away_since + settle_ms_ - now_ms, 0);
        if (!next || in_ms < *next) next = in_ms;
    }
    return next;
}

void SingleUnitBackend::Show(std::optional<std::string> unit) {
    std::lock_guard lock(mutex_);
    shown_ = std::move(unit);
}

std::vector<hid::HidInterfaceInfo> SingleUnitBackend::Enumerate(
    hid::InterfaceClass interface_class) {
    std::optional<std::string> shown;
    {
        std::lock_guard lock(mutex_);
        shown = shown_;
    }
    // With no unit shown the backend looks empty, so a search through it finds nothing.
    if (!shown) return {};
    std::vector<hid::HidInterfaceInfo> interfaces = backend_.Enumerate(interface_class);
    // Interfaces on any other port are dropped from the wrapped backend's list.
    std::erase_if(interfaces, [&shown](const hid::HidInterfaceInfo& info) {
        return hid::UsbPortOf(info) != *shown;
    });
    return interfaces;
}

// Every call other than Enumerate goes to the wrapped backend unchanged, so paths are not
// restricted to the shown port.
std::optional<std::string> SingleUnitBackend::ProbeOpen(const std::string& path) {
    return backend_.ProbeOpen(path);
}

hid::TransferResult SingleUnitBackend::SetFeature(const std::string& path,
                                                  std::span<const std::uint8_t> report) {
    return backend_.SetFeature(path, report);
}

hid::OpenedConnection SingleUnitBackend::Open(const std::string& path) {
    return backend_.Open(path);
}

hid::TransferResult SingleUnitBackend::GetFeature(const std::string& path,
                                                  std::span<std::uint8_t> report) {
    return backend_.GetFeature(path, report);
}

std::unique_ptr<hid::DeviceNotifications> SingleUnitBackend::RegisterUsbNotification() {
    return backend_.RegisterUsbNotification();
}

}  // namespace txisp::cli
