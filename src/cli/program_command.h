#pragma once

// txisp program: one run of the Start command as the window makes it - the
// same checks, messages, detection order and engine, through the window's
// own logic on a terminal view - after refusing the firmware files the
// window would carry on with silently. With --watch, one such run for each
// unit plugged in (watch_command.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device_selection.h"
#include "cli/exit_codes.h"
#include "cli/reporter.h"
#include "engine/unit_store.h"
#include "hid/hid_backend.h"
#include "platform/clock.h"

namespace txisp::cli {

inline constexpr std::int64_t kDefaultSettleMs = 1500;

struct ProgramRequest {
    std::string Chip;
    std::filesystem::path File;
    std::string Password;
    std::string Vid;
    std::string Pid;
    std::optional<int> Security;
    // --device, 1-based; several are programmed in one run, as with All.
    std::vector<int> Devices;
    bool All = false;
    // The selected devices are programmed at the same time; with Watch,
    // each unit as soon as it is plugged in, while others are still going.
    bool Parallel = false;
    // --port, --serial: only these units are searched, and every one found
    // is programmed, as with All; with Watch only they are watched.
    app::DeviceSelection Selection;
    // The rolling-code settings file; it must be the one beside the
    // firmware file, where the window keeps it.
    std::optional<std::filesystem::path> Rolling;
    bool Yes = false;
    bool Json = false;
    std::optional<double> WaitSeconds;
    // Program each unit plugged in, one run per unit, until interrupted.
    bool Watch = false;
    // How long a programmed unit must stay off the bus before it counts as
    // removed (a mode switch may take it off the bus for a moment).
    std::int64_t SettleMs = kDefaultSettleMs;
    // How long a device that re-enumerates into its boot loader has to come
    // back; nullopt: as the station's settings say.
    std::optional<std::uint32_t> ReenumerateTimeoutMs;
    // The SHA-256 (lower-case hex) the firmware file's bytes must have, at
    // Load File and at each Start's read.
    std::optional<std::string> ExpectedSha256;
    // The station's name in the production record; nullopt: as the
    // station's settings say.
    std::optional<std::string> StationName;
    // Where the window program lives: its counters are the ones updated.
    std::filesystem::path WindowProgram;
    // The scenario of the simulated bus the devices are on; nullopt for
    // real devices.
    std::optional<std::filesystem::path> SimScenario;
    // The product whose serial numbers the runs take (app::SequenceProduct);
    // nullopt: the settings file's Product, else the firmware file's name.
    std::optional<std::string> Product;
    // Where serial numbers and records go (app::CreateUnitStore), opened
    // before anything else; shared by every run of a watch.
    std::shared_ptr<engine::UnitStore> Store;
};

ExitCode RunProgram(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                    Reporter& reporter);

// txisp-gui beside the running txisp.
std::filesystem::path WindowProgramBesideThis();

}  // namespace txisp::cli
