#pragma once

// Which HID backend the front ends use, decided once at start-up: the
// kernel's hidraw devices, or the simulated bus when TXISP_SIM names a
// simulator scenario file. No command-line argument is involved, so the
// window and the command-line tool behave alike.
//
// This is also where a run is known to be simulated: the front ends take
// the answer from here and hand it to the station (StationDeps::SimScenario),
// which keeps simulated counters, logs, production record and rolling values
// apart from the real ones and tells the operator.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "hid/hid_backend.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace txisp::app {

inline constexpr const char* kSimScenarioVariable = "TXISP_SIM";

struct HidBackendEnv {
    // TXISP_SIM; unset or empty: hidraw.
    std::optional<std::string> SimScenario;

    static HidBackendEnv FromProcess();
    // Whether the devices will be simulated ones.
    bool Simulated() const { return SimScenario && !SimScenario->empty(); }
};

struct HidBackendChoice {
    std::unique_ptr<hid::HidBackend> Backend;
    // The scenario the simulated bus was loaded from; nullopt for hidraw.
    std::optional<std::filesystem::path> SimScenario;

    bool Simulated() const { return SimScenario.has_value(); }
};

// What both front ends tell the operator about a simulated bus, without a
// program-name prefix: "simulated devices from SCENARIO: nothing real is
// programmed".
std::string SimulatedBusNotice(const std::filesystem::path& scenario);

// hidraw, or a simulated bus running on `clock` with the scenario's devices
// plugged in. A scenario that cannot be loaded is an error naming the
// variable, the file and what is wrong with it; there is no quiet fallback
// to real devices.
Result<HidBackendChoice> CreateHidBackend(const HidBackendEnv& env, platform::Clock& clock);

}  // namespace txisp::app
