/*
 * Chooses between hidraw and a simulated bus from the TXISP_SIM environment variable, read once by
 * FromProcess. CreateHidBackend returns hidraw when the variable is unset or empty. Otherwise it
 * builds a SimBus on the caller's clock and loads the scenario into it, failing with the variable,
 * the file and the cause instead of falling back.
 */
#include "app/hid_backend_choice.h"

#include <cstdlib>

#include "hid/hidraw_backend.h"
#include "sim/scenario.h"
#include "sim/sim_bus.h"

namespace txisp::app {

HidBackendEnv HidBackendEnv::FromProcess() {
    HidBackendEnv env;
    if (const char* scenario = std::getenv(kSimScenarioVariable)) env.SimScenario = scenario;
    return env;
}

std::string SimulatedBusNotice(const std::filesystem::path& scenario) {
    return "simulated devices from " + scenario.string() + ": nothing real is programmed";
}

Result<HidBackendChoice> CreateHidBackend(const HidBackendEnv& env, platform::Clock& clock) {
    HidBackendChoice choice;
    if (!env.Simulated()) {
        choice.Backend = std::make_unique<hid::HidrawBackend>();
        return choice;
    }
    const std::filesystem::path scenario = *env.SimScenario;
    auto bus = std::make_unique<sim::SimBus>(clock);
    if (Status loaded = sim::LoadScenarioInto(*bus, scenario); !loaded) {
        return Result<HidBackendChoice>::Fail(std::string(kSimScenarioVariable) + "=" +
                                              scenario.string() + ": " + loaded.message());
    }
    // SimScenario is set only after a successful load, so Simulated() on the choice is true only
    // for a bus that really holds the scenario.
    choice.Backend = std::move(bus);
    choice.SimScenario = scenario;
    return choice;
}

}  // namespace txisp::app
